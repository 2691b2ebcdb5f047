#pragma once
// Fields that two threads share as a whole value: every single read or write holds the record's
// one lock for that access only.

#include <mutex>
#include <string_view>
#include <utility>

template <class T>
class Guarded {
 public:
  Guarded(std::mutex& lock, T initial) : lock_(lock), value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
  }
  operator T() const { return get(); }
  Guarded& operator=(T value) {
    set(std::move(value));
    return *this;
  }
  // Appends under the lock (texts: Exceptionmessage notes).
  void append(std::string_view more) {
    std::lock_guard guard(lock_);
    value_ += more;
  }

 private:
  std::mutex& lock_;
  T value_;
};
