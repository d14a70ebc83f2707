/*
 * Resolves a host name on a detached thread and reports the outcome through the run loop. The
 * worker puts its result in Shared and writes a byte into a pipe that the loop watches; a dotted
 * quad or a failed pipe uses a timer of 0 ms instead. The byte, the timeout and these timers all
 * lead to deliver(), which stops whatever else is pending before it calls back, so the callback
 * runs at most once.
 */
#include "vxNameLookup.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "vxLog.h"

namespace {

const char notFound[] = "Could not resolve host name";
const char timedOut[] = "Timed out resolving host name";

bool isDottedQuad(const char* host) {
  in_addr parsed{};
  return inet_pton(AF_INET, host, &parsed) == 1;
}

// The first IPv4 address of the name, or "".
std::string resolve(const std::string& host) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char text[INET_ADDRSTRLEN] = "";
  const in_addr& address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) text[0] = '\0';
  freeaddrinfo(found);
  return text;
}

}  // namespace

// What the worker hands back; the last owner closes the pipe.
struct vxNameLookup::Shared {
  // Both ends stay open until the last reference goes, so a worker that finishes after a timeout
  // still writes into this pipe and not into a descriptor number that has been reused.
  int wakeUp[2] = {-1, -1};
  std::string found;
  std::atomic<bool> finished{false};
  ~Shared() {
    for (int fd : wakeUp)
      if (fd >= 0 && close(fd) != 0)
        vxLog(vxLogLevel::error, "vxNameLookup: close: %s", strerror(errno));
  }
};

vxNameLookup::vxNameLookup(vxRunLoop* loop, const char* host, Callback done, int timeoutMs)
    : loop_(loop), done_(std::move(done)) {
  std::string name = host;
  if (isDottedQuad(host)) {
    timer_ = loop_->addOneShotTimer(0, [this, name] {
      // This timer has fired, so its id is cleared before stopWaiting() could cancel it.
      timer_ = 0;
      deliver(name, "");
    });
    return;
  }
  startWorker(name, timeoutMs);
}

vxNameLookup::~vxNameLookup() { stopWaiting(); }

void vxNameLookup::startWorker(const std::string& host, int timeoutMs) {
  shared_ = std::make_shared<Shared>();
  if (pipe2(shared_->wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) {
    vxLog(vxLogLevel::error, "Could not look up %s: pipe failed: %s", host.c_str(),
          strerror(errno));
    timer_ = loop_->addOneShotTimer(0, [this] {
      timer_ = 0;
      deliver("", notFound);
    });
    return;
  }
  vxLog(vxLogLevel::info, "Looking up %s", host.c_str());
  watch_ = loop_->watchDescriptor(shared_->wakeUp[0], vxRunLoop::kReadable,
                                  [this](int) { workerFinished(); });
  timer_ = loop_->addOneShotTimer(timeoutMs, [this, host] {
    timer_ = 0;
    vxLog(vxLogLevel::warning, "Gave up looking up %s", host.c_str());
    deliver("", timedOut);
  });
  // The thread captures this copy and not the lookup itself, which may be deleted while the
  // resolver still runs.
  std::shared_ptr<Shared> shared = shared_;
  std::thread([shared, host] {
    shared->found = resolve(host);
    // Publishes found: when workerFinished() reads true with acquire order, it sees the whole
    // string. The store comes before the byte, so the loop finds it true when the pipe wakes it.
    shared->finished.store(true, std::memory_order_release);
    char byte = 1;
    // The pipe is empty and non-blocking, so one byte always fits.
    while (write(shared->wakeUp[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }).detach();
}

void vxNameLookup::workerFinished() {
  if (!shared_->finished.load(std::memory_order_acquire)) return;
  // Copied because deliver() drops shared_, which may free the string before the callback has used
  // it.
  std::string found = shared_->found;
  if (found.empty())
    deliver("", notFound);
  else
    deliver(found, "");
}

void vxNameLookup::deliver(const std::string& dottedQuad, const std::string& error) {
  stopWaiting();
  // Moved out first: the callback may delete this object.
  Callback done = std::move(done_);
  // A moved-from std::function has no specified state, so it is set to null; isDone() depends on
  // that and is already true inside the callback.
  done_ = nullptr;
  // Nothing may touch a member after this call.
  done(dottedQuad, error);
}

// An id of 0 means none, so this may run twice, as when the destructor follows deliver().
void vxNameLookup::stopWaiting() {
  if (timer_ != 0) loop_->cancelTimer(timer_);
  timer_ = 0;
  if (watch_ != 0) loop_->removeWatch(watch_);
  watch_ = 0;
  shared_.reset();
}
