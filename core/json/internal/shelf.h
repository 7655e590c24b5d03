// A few objects of one type kept for the next taker, for those whose setting up costs fresh pages
// (a large parser, buffer or slab faults each of its pages in again). Internal to the json
// package.
#pragma once

#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>

namespace json::detail {

// Up to N objects of type T that no one holds; each taken by one holder at a time, from any
// thread.
template <class T, size_t N>
class Shelf {
 public:
  // A kept object, or a new default-initialised one.
  static T* Take() {
    {
      std::lock_guard lock(mutex_);
      // The slot forgets what it hands out: a taker that never gives it back must show as a
      // leak, not stay reachable from here.
      if (count_ > 0) return std::exchange(kept_[--count_], nullptr);
    }
    return new T;
  }
  // Keeps `p` for the next taker when `keep` and there is room; deletes it otherwise.
  static void Put(T* p, bool keep) noexcept {
    if (keep) {
      std::lock_guard lock(mutex_);
      if (count_ < std::size(kept_)) {
        kept_[count_++] = p;
        return;
      }
    }
    delete p;
  }

 private:
  static inline std::mutex mutex_;
  static inline T* kept_[N] = {};
  static inline size_t count_ = 0;
};

}  // namespace json::detail
