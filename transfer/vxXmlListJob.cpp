#include "vxXmlListJob.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <unistd.h>

#include "vxShareState.h"
#include "vxXmlList.h"

vxXmlListJob::vxXmlListJob(std::string xml, std::string path, int wakeFd,
                           std::unique_ptr<vxShareState> state, std::string statePath)
    : text(std::move(xml)),
      target(std::move(path)),
      state(std::move(state)),
      statePath(std::move(statePath)) {
  worker = std::thread([this, wakeFd] { run(wakeFd); });
}

vxXmlListJob::~vxXmlListJob() {
  cancel();
  if (worker.joinable()) worker.join();
}

const char* vxXmlListJob::result() {
  if (worker.joinable()) worker.join();
  return failure;
}

void vxXmlListJob::saveState() {
  stateFailure = state->save(statePath);
  // The build that dropped the state may have removed the file before this
  // one was in place.
  if (stateFailure == nullptr && stateDropped.load() && unlink(statePath.c_str()) != 0 &&
      errno != ENOENT)
    stateFailure = "a later build began, and it could not be removed";
}

void vxXmlListJob::run(int wakeFd) {
  std::string compressed;
  if (bzip2Compress(text, &compressed, &cancelled, &failure))
    failure = replaceFileWithBytes(target, compressed, 0644);
  else if (failure == nullptr)
    failure = "superseded";
  std::string().swap(text);
  std::string().swap(compressed);
  if (failure == nullptr && state != nullptr && !cancelled.load() && !stateDropped.load())
    saveState();
  state.reset();
  finished.store(true, std::memory_order_release);
  if (wakeFd != -1) {
    uint64_t one = 1;
    // A full counter already wakes the loop.
    (void)!write(wakeFd, &one, sizeof one);
  }
}
