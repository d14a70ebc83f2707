#pragma once

#include <atomic>
#include <string>

// One HTTP GET of a whole document, for the public hub list. It blocks until
// the server answers or the request fails, and it touches neither the
// checked allocator nor the log, so it may run on a worker thread; the
// caller turns the result into program text on its own thread.
struct vxHttpResult {
  bool ok = false;          // a 2xx answer whose body arrived whole
  long status = 0;          // the HTTP status, 0 when none arrived
  std::string body;         // raw bytes, only when ok
  std::string contentType;  // the Content-Type header, "" when absent
  std::string error;        // why it failed, for the log
};

// Bodies beyond this are refused: the text must fit one allocator block.
constexpr long long kHttpLargestBody = 256LL * 1024 * 1024;

// Fetches the url over http or https (redirects followed, at most five).
// While `cancel` (may be null) turns true the transfer is abandoned within
// about a second and the result is a failure.
vxHttpResult httpFetch(const std::string& url, const std::atomic<bool>* cancel);
