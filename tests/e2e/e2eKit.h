#pragma once

// Scaffolding of the end-to-end tests: a scratch folder per test, the test
// hub and vexlin-cli peers as child processes, each peer with a profile
// (XDG_DATA_HOME and HOME) of its own, and files to share and compare.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "vxTigerTree.h"

namespace e2e {

namespace fs = std::filesystem;

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";
const std::string kCliBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-cli";

// Generous: the test build runs under the sanitizers.
constexpr int kWaitMs = 20000;

// The scratch folder of the support library, as a path: removed with
// everything in it when the test ends.
class ScratchFolder {
 public:
  ScratchFolder() : folder_("vexlin-e2e-"), path_(folder_.path()) {}

  const fs::path& path() const { return path_; }

 private:
  ::ScratchFolder folder_;
  fs::path path_;
};

// Bytes that differ from file to file, so that a mix-up shows.
inline std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The content hash of the bytes, in base32 as lists and requests carry it.
inline std::string tthOf(const std::string& bytes) {
  vxTigerTree tree(static_cast<int64_t>(bytes.size()));
  tree.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  tree.finish();
  char text[base32HashLength + 1];
  base32FromHash(tree.root(), text);
  return text;
}

inline uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The test hub on a free loopback port.
class Hub {
 public:
  // On a free port, or on the given one (a hub started again where clients
  // expect it).
  bool start(std::vector<std::string> args = {}, int port = 0) {
    args.insert(args.begin(), {"--port", std::to_string(port)});
    if (!process_.start(kHubBinary, args)) return false;
    std::string line;
    if (!process_.waitForLine("listening on 127.0.0.1:", line, kWaitMs)) return false;
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
    return true;
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Ends the hub; its clients see the connection drop.
  void stop() { process_.stop(); }

 private:
  ChildProcess process_;
  int port_ = 0;
};

// One vexlin-cli with its own profile folder; commands go to its standard
// input, its event lines come back from its standard output.
class Peer {
 public:
  explicit Peer(fs::path profile) : profile_(std::move(profile)) {}

  const fs::path& profile() const { return profile_; }
  fs::path downloads() const { return profile_ / "downloads"; }
  fs::path dataFolder() const { return profile_ / "data" / "Vexlin"; }

  // Starts the program; with a nick, sets it and the download folder
  // before anything else. moreEnv adds "NAME=value" entries.
  bool start(const std::string& nick, const std::vector<std::string>& args = {},
             const std::vector<std::string>& moreEnv = {}) {
    fs::create_directories(profile_ / "home");
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (profile_ / "data").string(),
                                    "HOME=" + (profile_ / "home").string()};
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    if (!process_.start(kCliBinary, args, env, true)) return false;
    if (!expect("ready")) return false;
    if (nick.empty()) return true;
    return command("set nick " + nick, "set nick " + nick) &&
           command("set downloads " + downloads().string(), "set downloads ");
  }

  bool send(const std::string& line) { return process_.writeStdin(line + "\n"); }

  // The next line that contains the text; lines before it are skipped.
  // On a timeout the lines that went by are written to stderr, to show
  // what came instead.
  bool expect(const std::string& text, std::string* line = nullptr, int timeoutMs = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> skipped;
    std::string found;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !process_.readLine(found, static_cast<int>(left.count()))) break;
      if (found.find(text) != std::string::npos) {
        if (line != nullptr) *line = found;
        return true;
      }
      skipped.push_back(found);
    }
    fprintf(stderr, "%s: no line with \"%s\"; it printed:\n", profile_.filename().c_str(),
            text.c_str());
    for (const std::string& each : skipped) fprintf(stderr, "  %s\n", each.c_str());
    return false;
  }

  // Sends the command and waits for the line that confirms it.
  bool command(const std::string& line, const std::string& answer, std::string* got = nullptr) {
    return send(line) && expect(answer, got);
  }

  // Sends a command that answers with a listing and returns its lines, up
  // to the one that begins with `last` (included) or an error line.
  std::vector<std::string> listing(const std::string& line, const std::string& last) {
    std::vector<std::string> lines;
    std::string got;
    if (!send(line)) return lines;
    while (expect("", &got)) {
      lines.push_back(got);
      if (got.rfind(last, 0) == 0 || got.rfind("error ", 0) == 0) break;
    }
    return lines;
  }

  bool connectTo(const Hub& hub) { return command("connect " + hub.address(), "loggedin "); }

  // "quit", then the orderly end of the program.
  int quit() {
    send("quit");
    process_.closeStdin();
    return process_.waitExit(kWaitMs);
  }

  void kill() { signal(SIGKILL); }

  // Sends the signal and waits for the end: the exit code, or 128 + the
  // signal when the signal ended the program.
  int signal(int number) {
    ::kill(process_.pid(), number);
    return process_.waitExit(kWaitMs);
  }

  ChildProcess& process() { return process_; }

 private:
  fs::path profile_;
  ChildProcess process_;
};

// Polls a condition every 20 ms until it holds or the time is up.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = kWaitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace e2e
