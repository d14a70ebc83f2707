/*
 * Moves the calls made on a list sink to a worker thread, which repeats them on the target in the
 * same order. Each call becomes a tagged record in a byte batch; full batches pass through a
 * bounded queue, and finish sends the last one and joins the worker.
 */
#include "vxHandedOnSink.h"

#include <cstring>

vxHandedOnSink::vxHandedOnSink(vxXmlListSink* target) : target_(target) {
  worker_ = std::thread([this] { work(); });
}

void vxHandedOnSink::enterDirectory(const char* name) {
  batch_.push_back('d');
  addText(name);
  handOnWhenFull();
}

void vxHandedOnSink::leaveDirectory() {
  batch_.push_back('l');
  handOnWhenFull();
}

void vxHandedOnSink::file(const char* name, int64_t size, const char* tth) {
  // The tag tells replay whether a tth follows, so null and an empty text stay distinct. A file
  // "a" without one takes 11 bytes: tag, 8 for the size, the letter and its terminator.
  batch_.push_back(tth != nullptr ? 'h' : 'f');
  const char* bytes = reinterpret_cast<const char*>(&size);
  batch_.insert(batch_.end(), bytes, bytes + sizeof size);
  addText(name);
  if (tth != nullptr) addText(tth);
  handOnWhenFull();
}

void vxHandedOnSink::finish() {
  if (!worker_.joinable()) return;
  handOn();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ready_.notify_one();
  worker_.join();
}

void vxHandedOnSink::addText(const char* text) {
  batch_.insert(batch_.end(), text, text + strlen(text) + 1);
}

void vxHandedOnSink::handOn() {
  if (batch_.empty()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Holds the caller back while the worker is behind, which bounds the memory in waiting
    // batches.
    room_.wait(lock, [this] { return batches_.size() < kBatchesAhead; });
    batches_.push_back(std::move(batch_));
  }
  ready_.notify_one();
  batch_ = {};
  batch_.reserve(kBatchBytes + 2 * vxXmlListReader::maxNameBytes);
}

void vxHandedOnSink::work() {
  for (;;) {
    std::vector<char> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return !batches_.empty() || ended_; });
      // Tested on the queue and not on ended_, so batches queued before finish are still replayed.
      if (batches_.empty()) return;
      batch = std::move(batches_.front());
      batches_.pop_front();
    }
    room_.notify_one();
    replay(batch);
  }
}

// Relies on whole records: each is appended completely before its batch can be handed on. The
// strings point into the batch, so the target may use them only during the call.
void vxHandedOnSink::replay(const std::vector<char>& batch) {
  const char* at = batch.data();
  const char* end = at + batch.size();
  while (at < end) {
    char tag = *at++;
    if (tag == 'l') {
      target_->leaveDirectory();
      continue;
    }
    if (tag == 'd') {
      target_->enterDirectory(at);
      at += strlen(at) + 1;
      continue;
    }
    int64_t size;
    // Copied bytewise because the size can lie at an unaligned address.
    memcpy(&size, at, sizeof size);
    at += sizeof size;
    const char* name = at;
    at += strlen(at) + 1;
    const char* tth = nullptr;
    if (tag == 'h') {
      tth = at;
      at += strlen(at) + 1;
    }
    target_->file(name, size, tth);
  }
}
