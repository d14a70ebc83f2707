#include "vxHubListFetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "kovAlloc.h"
#include "vxHubListSource.h"
#include "vxLog.h"

vxHubListFetch::vxHubListFetch(vxHubListSource* source, vxRunLoop* loop, Callback done)
    : source_(source), loop_(loop), done_(std::move(done)) {
  kovAssert(source != nullptr);
  kovAssert(loop != nullptr);
  kovAssert(done_ != nullptr);
  if (needsFetch(source_)) {
    startWorker();
    return;
  }
  timer_ = loop_->oneShotTimer(0, [this] {
    timer_.release();  // fired: there is nothing left to cancel
    readLocally();
  });
}

vxHubListFetch::~vxHubListFetch() {
  timer_.cancel();
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  closeWakeUp();
}

void vxHubListFetch::startWorker() {
  if (pipe2(wakeUp_, O_CLOEXEC | O_NONBLOCK) != 0) {
    vxLog(vxLogLevel::error, "Could not fetch the hub list %s: pipe failed: %s", source_->url,
          strerror(errno));
    wakeUp_[0] = wakeUp_[1] = -1;
    result_.error = "no pipe to report the result";
    // Reported like any failed fetch, on the loop's next round.
    timer_ = loop_->oneShotTimer(0, [this] {
      timer_.release();  // fired: there is nothing left to cancel
      deliver(acceptFetchedList(source_, result_));
    });
    return;
  }
  watch_ = loop_->watch(wakeUp_[0], vxRunLoop::kReadable, [this](int) { workerFinished(); });
  vxLog(vxLogLevel::info, "Fetching the hub list %s", source_->url);
  std::string url = source_->url;
  int signal = wakeUp_[1];
  worker_ = std::thread([this, url, signal] {
    result_ = fetchFirstAnswering(url, &cancel_);
    char byte = 1;
    // The pipe is empty and non-blocking, so one byte always fits; EINTR
    // is the only reason to try again.
    while (write(signal, &byte, 1) < 0 && errno == EINTR) {
    }
  });
}

void vxHubListFetch::workerFinished() {
  char byte = 0;
  ssize_t got = read(wakeUp_[0], &byte, 1);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  worker_.join();
  closeWakeUp();
  deliver(acceptFetchedList(source_, result_));
}

void vxHubListFetch::readLocally() { deliver(loadList(source_)); }

void vxHubListFetch::deliver(char* text) {
  // Moved out first: the callback may delete this object.
  Callback done = std::move(done_);
  done_ = nullptr;
  done(text);
}

void vxHubListFetch::closeWakeUp() {
  watch_.remove();
  for (int& fd : wakeUp_) {
    if (fd >= 0 && close(fd) != 0)
      vxLog(vxLogLevel::error, "vxHubListFetch: close failed: %s", strerror(errno));
    fd = -1;
  }
}
