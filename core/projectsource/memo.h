// The memo of draft results: what the draft entry answered for a draft, kept under a digest of
// everything the answer depends on (the draft, the parsed component library, the icon list and
// the contract), so that a project read or saved again compiles only the drafts that changed.
// The answer is a pure function of those inputs, so a kept one is the one a compile would give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/entries.h"

namespace projectsource {

// A SHA-256 digest.
using DraftKey = std::array<uint8_t, 32>;
// What the draft entry answered for one draft.
using DraftOutcome = base::Result<DraftResult>;

// The digest of what every draft of one project shares in its key: the parsed component library,
// the icon list and the identity of the contract.
DraftKey ResourcesDigest(const json::Value& library, const json::Value& icons,
                         std::string_view contract);
// The key of `draft` given the digest of its resources. The draft is read in a canonical form
// that tells apart every difference the compiler could see: each string's and number's exact
// bytes, a number's form (decimal text, integer or double), and the members in key order.
DraftKey KeyOf(const DraftKey& resources, const json::Value& draft);

// The memory an outcome takes as the memo keeps it, estimated from its tree and texts.
size_t OutcomeBytes(const DraftOutcome& outcome);

// Bounded by the estimated memory of the outcomes it keeps, the least recently used going first;
// safe to use from any number of threads.
class DraftMemo {
 public:
  static constexpr size_t kDefaultBytes = size_t{64} << 20;

  explicit DraftMemo(size_t max_bytes = kDefaultBytes) : max_bytes_(max_bytes) {}
  DraftMemo(const DraftMemo&) = delete;
  DraftMemo& operator=(const DraftMemo&) = delete;

  // The outcome kept for `key`, else the one `compile` gives, kept when it fits the bound. While
  // one caller compiles a key, the others that ask for it wait for that outcome (or the exception
  // the compile threw). The outcome is
  // shared with the memo and never changes: read it, and copy what is to be changed. A kept
  // outcome shares no memory with the draft it came from.
  std::shared_ptr<const DraftOutcome> Get(const DraftKey& key,
                                          const std::function<DraftOutcome()>& compile);

  struct Stats {
    size_t bytes = 0;      // estimated memory of the kept outcomes
    size_t max_bytes = 0;  // the bound
    size_t entries = 0;
    uint64_t hits = 0;       // answered from a kept outcome, or one being compiled
    uint64_t misses = 0;     // compiled
    uint64_t evictions = 0;  // dropped to stay within the bound
  };
  Stats Statistics() const;

 private:
  using Shared = std::shared_ptr<const DraftOutcome>;
  struct KeyHash {
    size_t operator()(const DraftKey& k) const noexcept;
  };
  struct Entry {
    Shared outcome;
    size_t bytes = 0;
    std::list<DraftKey>::iterator use;  // its place in `uses_`, most recent first
  };

  void Keep(const DraftKey& key, Shared outcome);

  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::unordered_map<DraftKey, Entry, KeyHash> entries_;
  std::unordered_map<DraftKey, std::shared_future<Shared>, KeyHash> compiling_;
  std::list<DraftKey> uses_;
  size_t bytes_ = 0;
  uint64_t hits_ = 0, misses_ = 0, evictions_ = 0;
};

}  // namespace projectsource
