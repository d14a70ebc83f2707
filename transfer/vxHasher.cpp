/*
 * Hashes files on low-priority worker threads and hands each result to a callback on the run loop.
 * add() queues a job, a worker takes it in work() and reads the file in hash(), then puts the
 * result in done_ and writes to an eventfd; the loop sees that descriptor readable and runs
 * deliver(). The queues and progress figures are shared under lock_, which is not held while a
 * file is read or a callback runs.
 */
#include "vxHasher.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxLog.h"

namespace {

constexpr size_t readBytes = 1 << 20;
// Below the loop's thread, so that hashing yields to transfers.
constexpr int workerNice = 10;

// Widened before multiplying, so that the nanoseconds do not overflow a narrower type: 5 s and 20
// ns give 5000000020.
int64_t modifiedOf(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

bool unchanged(int fd, int64_t size, int64_t modified) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == size &&
         modifiedOf(status) == modified;
}

void lowerPriority() {
  // Linux keeps a nice value per thread, so passing the thread's id lowers this worker alone and
  // not the whole process.
  pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), workerNice) != 0)
    vxLog(vxLogLevel::error, "Could not lower the priority of a hashing thread: %s",
          strerror(errno));
}

}  // namespace

// At least two threads, at most one per core beyond that: with 8 cores, 16 requested gives 8 and 0
// gives 2; a single core still gives 2.
int vxHasher::threadsFor(int requested, int cores) {
  int most = std::max(2, cores);
  return std::clamp(requested, 2, most);
}

vxHasher::vxHasher(vxRunLoop* loop, int threads, ResultCallback callback)
    : loop_(loop), callback_(std::move(callback)) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    vxLog(vxLogLevel::error,
          "Could not make the hashing wake-up descriptor: %s; files are not hashed",
          strerror(errno));
    // Without workers, add() ignores its jobs, so nothing waits for a result that cannot be
    // delivered.
    return;
  }
  watch_ = loop_->watchDescriptor(wakeFd_, vxRunLoop::kReadable, [this](int) { deliver(); });
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  int count = threadsFor(threads, cores > 0 ? cores : 2);
  for (int i = 0; i < count; i++) workers_.emplace_back([this] { work(); });
}

vxHasher::~vxHasher() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock, so that a worker cannot miss it between testing the condition and going
    // to sleep.
    stopping_ = true;
    jobs_.clear();
  }
  wanted_.notify_all();
  // A worker in the middle of a file finishes it first. The descriptor is closed only after the
  // join because workers write to it.
  for (std::thread& worker : workers_) worker.join();
  if (watch_) loop_->removeWatch(watch_);
  if (wakeFd_ >= 0 && close(wakeFd_) != 0)
    vxLog(vxLogLevel::error, "Could not close the hashing wake-up descriptor: %s", strerror(errno));
}

void vxHasher::add(const std::string& localPath, int64_t size, int64_t modified,
                   int64_t blockSize) {
  if (workers_.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A new round of work starts its progress from zero; jobs added while others are outstanding
    // extend the current round.
    if (outstanding_ == 0) bytesDone_ = bytesTotal_ = 0;
    jobs_.push_back({localPath, size, modified, blockSize});
    outstanding_++;
    bytesTotal_ += size;
  }
  wanted_.notify_one();
}

void vxHasher::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only jobs still waiting are taken back. Files already being hashed stay in the figures and
  // their results are still delivered.
  for (const Job& job : jobs_) bytesTotal_ -= job.size;
  outstanding_ -= static_cast<int64_t>(jobs_.size());
  jobs_.clear();
}

bool vxHasher::busy() const {
  std::lock_guard<std::mutex> hold(lock_);
  return outstanding_ > 0;
}

vxHasher::Progress vxHasher::progress() const {
  std::lock_guard<std::mutex> hold(lock_);
  return {outstanding_, bytesDone_, bytesTotal_};
}

void vxHasher::work() {
  lowerPriority();
  std::vector<uint8_t> buffer(readBytes);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wanted_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_++;
    // hash() takes lock_ itself to report progress, and the mutex cannot be locked twice by one
    // thread.
    hold.unlock();
    Result result = hash(job, buffer);
    hold.lock();
    // hash() has already counted bytesRead, so only the rest is added: a 10 MB file that failed
    // after 4 MB adds 6 MB here.
    running_--;
    // A file that failed or changed counts as done for the progress figures.
    bytesDone_ += std::max<int64_t>(0, job.size - result.bytesRead);
    done_.push_back(std::move(result));
    uint64_t one = 1;
    // The result is in done_ before the wake-up, so deliver() finds it. EAGAIN means the eventfd's
    // counter is full, in which case the descriptor is readable anyway.
    if (write(wakeFd_, &one, sizeof one) != sizeof one && errno != EAGAIN)
      vxLog(vxLogLevel::error, "Could not wake the run loop for a hashed file: %s",
            strerror(errno));
  }
}

vxHasher::Result vxHasher::hash(const Job& job, std::vector<uint8_t>& buffer) {
  Result result{job.localPath, job.size, job.modified, false, {}, 0, {}, 0};
  int fd = open(job.localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vxLog(vxLogLevel::error, "Could not open %s to hash it: %s", job.localPath.c_str(),
          strerror(errno));
    return result;
  }
  // The file may have changed while its job waited. The result then goes back with hashed false,
  // as it does for a failed open.
  if (!unchanged(fd, job.size, job.modified)) {
    close(fd);
    return result;
  }
  if (posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL) != 0) {
    // Only a hint: hashing works without it.
  }
  vxTigerTree tree(job.size,
                   job.blockSize > 0 ? job.blockSize : vxTigerTree::blockSizeFor(job.size));
  int64_t total = 0;
  bool readable = true;
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      vxLog(vxLogLevel::error, "Could not read %s to hash it: %s", job.localPath.c_str(),
            strerror(errno));
      readable = false;
      break;
    }
    if (got == 0) break;
    tree.update(buffer.data(), static_cast<size_t>(got));
    total += got;
    std::lock_guard<std::mutex> hold(lock_);
    // Bytes beyond the expected size are not counted, so a file that grows cannot push bytesDone_
    // past its share of the total.
    if (total <= job.size) {
      bytesDone_ += got;
      result.bytesRead = total;
    }
  }
  tree.finish();
  // Checked again after reading, so that hashes of a file altered meanwhile are not reported under
  // its old size and time.
  result.hashed = readable && total == job.size && unchanged(fd, job.size, job.modified);
  if (close(fd) != 0)
    vxLog(vxLogLevel::error, "Could not close %s: %s", job.localPath.c_str(), strerror(errno));
  if (result.hashed) {
    result.root = tree.root();
    result.blockSize = tree.blockSize();
    result.nodes = tree.leaves();
  }
  return result;
}

void vxHasher::deliver() {
  uint64_t count = 0;
  // One read resets the counter however many results were announced, so the whole list is taken
  // below. Reading comes before the swap: the other way round, a result added in between would
  // lose its wake-up.
  if (read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN)
    vxLog(vxLogLevel::error, "Could not read the hashing wake-up descriptor: %s", strerror(errno));
  std::vector<Result> ready;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ready.swap(done_);
  }
  // A file counts as outstanding until its callback ran, so that busy()
  // is false only once the last result was handed over.
  for (Result& result : ready) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      outstanding_--;
    }
    // Runs without the lock, so the callback can call add() or clear() without a deadlock.
    callback_(result);
  }
}
