// A few objects of one type kept for the next taker, for those whose setting up costs fresh pages
// (a large parser, buffer or slab faults each of its pages in again). Internal to the json
// package.
#pragma once

#include <cstddef>
#include <iterator>
#include <mutex>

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
      if (count_ > 0) return kept_[--count_];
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
