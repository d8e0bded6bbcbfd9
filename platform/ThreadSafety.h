// Lock annotations in the style of Clang's thread-safety analysis, and the mutex they name.
//
// Under Clang the macros become capability attributes, so that a build with -Wthread-safety
// checks that guarded data is touched only with its lock held and that a function marked
// TSN_REQUIRES is called only under that lock. Every other compiler sees nothing. The analysis
// knows only annotated locks: Mutex below is one, std::mutex of libstdc++ is not.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TSN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TSN_THREAD_ANNOTATION(x)
#endif

#define TSN_CAPABILITY(name) TSN_THREAD_ANNOTATION(capability(name))
#define TSN_SCOPED_CAPABILITY TSN_THREAD_ANNOTATION(scoped_lockable)
#define TSN_GUARDED_BY(lock) TSN_THREAD_ANNOTATION(guarded_by(lock))
#define TSN_REQUIRES(...) TSN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TSN_EXCLUDES(...) TSN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TSN_ACQUIRE(...) TSN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TSN_RELEASE(...) TSN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TSN_RETURN_CAPABILITY(lock) TSN_THREAD_ANNOTATION(lock_returned(lock))

namespace tsn {

// A std::mutex that the analysis knows as a lock; it is held through MutexLock.
class TSN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; it may let go early and wait on a condition variable.
class TSN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TSN_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TSN_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TSN_RELEASE() { lock_.unlock(); }
  // Holds the mutex again after Unlock.
  void Lock() TSN_ACQUIRE() { lock_.lock(); }
  // Lets go of the mutex while it waits; holds it again when it returns.
  void Wait(std::condition_variable& condition) { condition.wait(lock_); }
  // Wait until woken or until `deadline`; false once the deadline has passed.
  template <typename TimePoint>
  bool WaitUntil(std::condition_variable& condition, const TimePoint& deadline) {
    return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tsn
