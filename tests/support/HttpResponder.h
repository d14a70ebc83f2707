#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 for tests of code that fetches documents:
// it answers one connection per reply, in order, on a thread of its own,
// then stops accepting. Every wait is bounded, and the destructor stops the
// thread even in the middle of a delayed answer.
class HttpResponder {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    // Waited after the request arrived and before answering.
    int delayMs = 0;
  };

  explicit HttpResponder(std::vector<Reply> replies);
  ~HttpResponder();
  HttpResponder(const HttpResponder&) = delete;
  HttpResponder& operator=(const HttpResponder&) = delete;

  // False when no listening socket could be made (a line went to stderr).
  bool listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:" port.
  std::string base() const;
  // Requests answered so far.
  int served() const { return served_.load(); }
  // The request lines ("GET /path HTTP/1.1") received so far.
  std::vector<std::string> requestLines() const;

  // A loopback port on which nothing listens (bound, then released).
  static int unusedPort();

 private:
  void serve();
  void answer(int client, const Reply& reply);
  bool readRequest(int client, std::string& requestLine);
  bool pause(int ms);

  std::vector<Reply> replies_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requestLines_;
  std::thread thread_;
};
