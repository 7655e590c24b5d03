#include "core/json/internal/slab.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/json/internal/shelf.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define VO_SANITIZED 1
#else
#define VO_POISON(p, n) ((void)(p), (void)(n))
#define VO_UNPOISON(p, n) ((void)(p), (void)(n))
#define VO_SANITIZED 0
#endif

namespace json::detail {

// The header of a slab. `live` counts the blocks not yet freed; while the scope that carves from
// the slab is open it also holds kOpen, so no free can reach zero before the scope has added its
// count once at the end (one atomic step per slab, not per block).
struct Slab {
  std::atomic<int64_t> live;
  size_t size;
};

namespace {

constexpr int64_t kOpen = int64_t{1} << 62;
constexpr size_t kMinSlab = 256;
// Past this size a tree takes several slabs: one freed subtree can free the memory of its own.
constexpr size_t kMaxSlab = 1 << 20;
// Each carved block starts with the slab it came from and, under AddressSanitizer, its size, to
// poison it whole when it is freed.
constexpr size_t kPrefix = VO_SANITIZED ? 2 * sizeof(size_t) : sizeof(Slab*);
static_assert(sizeof(Slab) % 8 == 0);

thread_local SlabScope* open_scope = nullptr;

// The blocks freed under the open FreeBatch of this thread and not yet given back: all of `slab`.
struct Pending {
  bool open = false;
  Slab* slab = nullptr;
  int64_t blocks = 0;
};
thread_local Pending pending;

// Memory of a full-size slab. Freed ones are kept for the next trees: the heap would give them
// back to the system, and each page of the next one would fault in again. Kept ones stay
// poisoned under AddressSanitizer.
struct alignas(16) SlabMemory {
  char bytes[kMaxSlab];
};
using Spare = Shelf<SlabMemory, 32>;

void Release(Slab* slab, int64_t blocks) noexcept {
  if (slab->live.fetch_sub(blocks, std::memory_order_acq_rel) == blocks) {
    size_t size = slab->size;
    slab->~Slab();
    if (size == kMaxSlab) {
      VO_POISON(slab, size);
      Spare::Put(reinterpret_cast<SlabMemory*>(slab), true);
    } else {
      ::operator delete(slab);
    }
  }
}

// Writes the prefix of a block of `need` bytes at `at`; returns the block.
void* Stamp(char* at, Slab* slab, size_t need) {
  std::memcpy(at, &slab, sizeof slab);
  if (VO_SANITIZED) std::memcpy(at + sizeof slab, &need, sizeof need);
  return at + kPrefix;
}

}  // namespace

SlabScope::SlabScope(size_t hint)
    : joined_(open_scope != nullptr), next_size_(std::clamp(hint, kMinSlab, kMaxSlab)) {
  if (!joined_) open_scope = this;
}

SlabScope::~SlabScope() {
  if (joined_) return;
  Close();
  open_scope = nullptr;
}

void SlabScope::Close() noexcept {
  if (slab_ == nullptr) return;
  // Turn the scope's hold into the count of the blocks it carved.
  Release(slab_, kOpen - carved_);
  slab_ = nullptr;
  bump_ = end_ = nullptr;
  carved_ = 0;
}

void* SlabScope::Carve(size_t bytes) {
  size_t need = kPrefix + ((bytes + 7) & ~size_t{7});
  if (need > kMaxSlab / 8) {
    // A large block gets a slab of its own, so the current one is not left part empty.
    void* mem = ::operator new(sizeof(Slab) + need);
    Slab* own = new (mem) Slab{1, sizeof(Slab) + need};
    return Stamp(static_cast<char*>(mem) + sizeof(Slab), own, need);
  }
  if (static_cast<size_t>(end_ - bump_) < need) {
    Close();
    size_t size = std::max(next_size_, sizeof(Slab) + need);
    next_size_ = std::min(next_size_ * 2, kMaxSlab);
    void* mem = size == kMaxSlab ? static_cast<void*>(Spare::Take()) : ::operator new(size);
    VO_UNPOISON(mem, sizeof(Slab));
    slab_ = new (mem) Slab{kOpen, size};
    bump_ = static_cast<char*>(mem) + sizeof(Slab);
    end_ = static_cast<char*>(mem) + size;
    VO_POISON(bump_, static_cast<size_t>(end_ - bump_));
  }
  char* at = bump_;
  bump_ += need;
  ++carved_;
  VO_UNPOISON(at, need);
  return Stamp(at, slab_, need);
}

FreeBatch::FreeBatch() noexcept : joined_(pending.open) { pending.open = true; }

FreeBatch::~FreeBatch() {
  if (joined_) return;
  if (pending.slab != nullptr) Release(pending.slab, pending.blocks);
  pending = Pending{};
}

void* AllocateBlock(size_t bytes, bool& in_slab) {
  in_slab = open_scope != nullptr;
  return in_slab ? open_scope->Carve(bytes) : ::operator new(bytes);
}

void FreeBlock(void* block, bool in_slab) noexcept {
  if (!in_slab) {
    ::operator delete(block);
    return;
  }
  char* at = static_cast<char*>(block) - kPrefix;
  Slab* slab;
  std::memcpy(&slab, at, sizeof slab);
  // A freed block stays poisoned until its slab goes: a use after free is still reported.
  if (VO_SANITIZED) {
    size_t need;
    std::memcpy(&need, at + sizeof slab, sizeof need);
    VO_POISON(at, need);
  }
  if (!pending.open) {
    Release(slab, 1);
    return;
  }
  if (pending.slab != slab) {
    if (pending.slab != nullptr) Release(pending.slab, pending.blocks);
    pending.slab = slab;
    pending.blocks = 0;
  }
  ++pending.blocks;
}

}  // namespace json::detail
