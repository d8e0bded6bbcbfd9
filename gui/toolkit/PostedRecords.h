// The records that travel to the UI thread in a private window message. A window message can
// come from any program on the desktop, so the receiver accepts an lParam only while it names a
// record that this program posted and nobody has taken yet: the registry owns each record from
// just before it is posted until the receiver takes it back. A record whose message never
// arrives (its window is gone) is freed with the registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tsn {

template <class T>
class PostedRecords {
 public:
  // Takes the record over; returns the lParam that names it.
  intptr_t Keep(std::unique_ptr<T> record) {
    const intptr_t key = reinterpret_cast<intptr_t>(record.get());
    std::lock_guard<std::mutex> lock(mutex_);
    records_[key] = std::move(record);
    return key;
  }

  // The record `key` names, handed back once; null for anything this registry does not hold.
  std::unique_ptr<T> Take(intptr_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(key);
    if (found == records_.end()) return nullptr;
    std::unique_ptr<T> record = std::move(found->second);
    records_.erase(found);
    return record;
  }

  size_t Outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }

  // Keeps the record and calls `post(key)`; when posting fails the record is freed at once.
  template <class PostFn>
  bool Post(std::unique_ptr<T> record, PostFn&& post) {
    if (!record) return false;
    const intptr_t key = Keep(std::move(record));
    if (post(key)) return true;
    Take(key);
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::map<intptr_t, std::unique_ptr<T>> records_;
};

}  // namespace tsn
