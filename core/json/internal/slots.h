// The element storage of json::Array and json::Object. Internal to the json package.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace json::detail {

// A growable array whose first block may be allocated together with the node that owns it, so
// a container read from text costs one allocation.
template <class T>
class Slots {
 public:
  Slots() = default;
  Slots(T* block, size_t capacity) : data_(block), cap_(capacity), block_(block) {}
  ~Slots() {
    clear();
    if (data_ != block_) ::operator delete(data_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  size_t size() const noexcept { return size_; }
  T* begin() const noexcept { return data_; }
  T* end() const noexcept { return data_ + size_; }
  T& operator[](size_t i) const noexcept { return data_[i]; }
  void reserve(size_t n) {
    if (n > cap_) Grow(n);
  }
  T& push_back(T v) {
    if (size_ == cap_) Grow(size_ + 1);
    new (data_ + size_) T(std::move(v));
    return data_[size_++];
  }
  // Builds the element in its place: no temporary to copy through.
  template <class... A>
  T& emplace_back(A&&... a) {
    if (size_ == cap_) return push_back(T{std::forward<A>(a)...});  // a may live here
    new (data_ + size_) T{std::forward<A>(a)...};
    return data_[size_++];
  }
  T& insert(size_t i, T v) {
    if (i == size_) return push_back(std::move(v));
    if (size_ == cap_) Grow(size_ + 1);
    new (data_ + size_) T(std::move(data_[size_ - 1]));
    for (size_t j = size_ - 1; j > i; --j) data_[j] = std::move(data_[j - 1]);
    data_[i] = std::move(v);
    ++size_;
    return data_[i];
  }
  void erase(size_t i) noexcept {
    for (size_t j = i; j + 1 < size_; ++j) data_[j] = std::move(data_[j + 1]);
    data_[--size_].~T();
  }
  void clear() noexcept {
    for (size_t i = size_; i > 0; --i) data_[i - 1].~T();
    size_ = 0;
  }
  // Room for `n` more elements within the capacity, counted at once: the caller constructs
  // them there before anything else reads this array.
  T* Extend(size_t n) noexcept {
    T* at = data_ + size_;
    size_ += n;
    return at;
  }
  // Forgets the elements, which the caller has already destroyed or moved away.
  void Forget() noexcept { size_ = 0; }

 private:
  void Grow(size_t want) {
    size_t cap = cap_ * 2 > want ? cap_ * 2 : (want < 4 ? 4 : want);
    T* fresh = static_cast<T*>(::operator new(cap * sizeof(T)));
    for (size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (data_ != block_) ::operator delete(data_);
    data_ = fresh;
    cap_ = cap;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  T* block_ = nullptr;  // storage allocated with the owning node, never freed on its own
};

}  // namespace json::detail
