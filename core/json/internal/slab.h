// Slabs: the nodes and long texts of a tree built in one go (a parse, a clone) carved one after
// the other from a few large blocks. Internal to the json package.
#pragma once

#include <cstddef>
#include <cstdint>

namespace json::detail {

struct Slab;

// While a scope is open on a thread, the nodes and texts built on that thread are carved from
// its slabs; a slab is freed when the last block carved from it is, on whichever thread. A scope
// opened inside another joins it (a recursive clone carves from one slab).
class SlabScope {
 public:
  // `hint`: about how many bytes the tree will take.
  explicit SlabScope(size_t hint);
  ~SlabScope();
  SlabScope(const SlabScope&) = delete;
  SlabScope& operator=(const SlabScope&) = delete;

 private:
  friend void* AllocateBlock(size_t bytes, bool& in_slab);
  void* Carve(size_t bytes);
  void Close() noexcept;

  bool joined_;
  size_t next_size_;
  Slab* slab_ = nullptr;
  char* bump_ = nullptr;
  char* end_ = nullptr;
  int64_t carved_ = 0;
};

// While one is open on a thread, the blocks freed on that thread are counted per slab and given
// back to it once a block of another slab comes or the batch ends: a tree freed in one go takes
// one atomic step per run of blocks from one slab, not one per block. A batch opened inside
// another joins it.
class FreeBatch {
 public:
  FreeBatch() noexcept;
  ~FreeBatch();
  FreeBatch(const FreeBatch&) = delete;
  FreeBatch& operator=(const FreeBatch&) = delete;

 private:
  bool joined_;
};

// A block of `bytes` bytes (8-byte aligned) for a node or text: carved when a scope is open on
// this thread (`in_slab` says so), else from the heap.
void* AllocateBlock(size_t bytes, bool& in_slab);
// Gives back a block of AllocateBlock, on any thread.
void FreeBlock(void* block, bool in_slab) noexcept;

}  // namespace json::detail
