#include "core/projectsource/memo.h"

#include <bit>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "core/authoring/engine/issue.h"
#include "core/base/hash.h"

namespace projectsource {

namespace {

// The canonical form of a tree, streamed into a digest: a tag per value, then its payload with
// lengths and counts in front, so that no two different trees give the same bytes.
class Canonical {
 public:
  explicit Canonical(base::Sha256Hasher& hasher) : hasher_(hasher) {}
  ~Canonical() { Flush(); }
  Canonical(const Canonical&) = delete;
  Canonical& operator=(const Canonical&) = delete;

  void Tree(const json::Value& v) {
    // Room for a tag, a count and a number, so the cases below need not check it.
    if (end_ - at_ < 32) Flush();
    switch (v.type()) {
      case json::Type::kNull:
        *at_++ = 'n';
        break;
      case json::Type::kBool:
        *at_++ = v.AsBool() ? 't' : 'f';
        break;
      case json::Type::kNumber:
        Number(v);
        break;
      case json::Type::kString:
        *at_++ = 's';
        Bytes(v.Str());
        break;
      case json::Type::kArray:
        *at_++ = '[';
        Count(v.Arr().size());
        for (const json::Value& e : v.Arr()) Tree(e);
        break;
      case json::Type::kObject:
        *at_++ = '{';
        Count(v.Obj().size());
        for (const json::Member& m : v.Obj()) {
          if (end_ - at_ < 16) Flush();
          Bytes(m.Key());
          Tree(m.value);
        }
        break;
    }
  }

  // `s` with its length in front; needs room for the length.
  void Bytes(std::string_view s) {
    Count(s.size());
    if (static_cast<size_t>(end_ - at_) < s.size()) {
      Flush();
      if (s.size() > sizeof buf_ / 2) {
        hasher_.Update(s);
        return;
      }
    }
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }

 private:
  void Number(const json::Value& v) {
    switch (v.Form()) {
      case json::NumberForm::kText:
        *at_++ = 'x';
        Bytes(v.NumberTextView());
        return;
      case json::NumberForm::kInt:
        *at_++ = 'i';
        Word(static_cast<uint64_t>(v.AsInt()));
        return;
      case json::NumberForm::kDouble:
        *at_++ = 'd';
        Word(std::bit_cast<uint64_t>(v.AsDouble()));
        return;
    }
  }
  void Word(uint64_t w) {
    std::memcpy(at_, &w, sizeof w);
    at_ += sizeof w;
  }
  // Seven bits a byte, the last one without its high bit: at most ten bytes.
  void Count(uint64_t n) {
    while (n >= 0x80) {
      *at_++ = static_cast<char>(0x80 | (n & 0x7f));
      n >>= 7;
    }
    *at_++ = static_cast<char>(n);
  }
  void Flush() {
    hasher_.Update(std::string_view(buf_, static_cast<size_t>(at_ - buf_)));
    at_ = buf_;
  }

  base::Sha256Hasher& hasher_;
  char buf_[64 << 10];
  char* at_ = buf_;
  char* const end_ = buf_ + sizeof buf_;
};

// Separates the memo's digests from any other use of the same bytes.
constexpr std::string_view kResourcesTag = "vorn-ostrel draft resources 1";
constexpr std::string_view kDraftTag = "vorn-ostrel draft 1";

std::string_view Bytes(const DraftKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// What the memo keeps of an outcome: its tree copied with its texts, which would otherwise hold
// the memory of the whole document each text was read with.
DraftOutcome Unshared(DraftOutcome outcome) {
  if (outcome) outcome->Config = outcome->Config.CloneUnshared();
  return outcome;
}

// Bytes of a text held apart from its value (a short one is held in place).
size_t TextBytes(std::string_view s) {
  return s.size() > json::Value::kInlineMax ? 32 + ((s.size() + 7) & ~size_t{7}) : 0;
}

size_t TreeBytes(const json::Value& v) {
  constexpr size_t kNode = 48;  // a container's node and its allocation
  switch (v.type()) {
    case json::Type::kString:
      return TextBytes(v.Str());
    case json::Type::kNumber:
      return v.Form() == json::NumberForm::kText ? TextBytes(v.NumberTextView()) : 0;
    case json::Type::kArray: {
      size_t n = kNode + v.Arr().size() * sizeof(json::Value);
      for (const json::Value& e : v.Arr()) n += TreeBytes(e);
      return n;
    }
    case json::Type::kObject: {
      size_t n = kNode + v.Obj().size() * sizeof(json::Member);
      for (const json::Member& m : v.Obj()) n += TextBytes(m.Key()) + TreeBytes(m.value);
      return n;
    }
    default:
      return 0;
  }
}

size_t IssueBytes(const authoring::Issue& issue) {
  size_t n = sizeof issue + issue.Message.size() + issue.Code.size() + issue.VariableID.size() +
             issue.Path.size() * sizeof(authoring::Segment);
  for (const authoring::Segment& s : issue.Path) {
    if (const std::string* key = std::get_if<std::string>(&s)) n += key->size();
  }
  return n;
}

}  // namespace

DraftKey ResourcesDigest(const json::Value& library, const json::Value& icons,
                         std::string_view contract) {
  base::Sha256Hasher hasher;
  {
    Canonical c(hasher);
    c.Bytes(kResourcesTag);
    c.Bytes(contract);
    c.Tree(library);
    c.Tree(icons);
  }
  return hasher.Finish();
}

DraftKey KeyOf(const DraftKey& resources, const json::Value& draft) {
  base::Sha256Hasher hasher;
  {
    Canonical c(hasher);
    c.Bytes(kDraftTag);
    c.Bytes(Bytes(resources));
    c.Tree(draft);
  }
  return hasher.Finish();
}

size_t OutcomeBytes(const DraftOutcome& outcome) {
  // The entry, its place in the recency list, the shared pointer and the result itself.
  size_t n = 256;
  if (!outcome) {
    n += sizeof(base::Error) + outcome.error().message.size();
    if (const authoring::Issue* issue = authoring::IssueOf(outcome.error()))
      n += IssueBytes(*issue);
    return n;
  }
  n += TreeBytes(outcome->Config);
  for (const authoring::Issue& issue : outcome->Diagnostics) n += IssueBytes(issue);
  return n;
}

size_t DraftMemo::KeyHash::operator()(const DraftKey& k) const noexcept {
  size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

std::shared_ptr<const DraftOutcome> DraftMemo::Get(const DraftKey& key,
                                                   const std::function<DraftOutcome()>& compile) {
  std::promise<Shared> promise;
  {
    std::unique_lock lock(mu_);
    if (auto at = entries_.find(key); at != entries_.end()) {
      ++hits_;
      uses_.splice(uses_.begin(), uses_, at->second.use);
      return at->second.outcome;
    }
    if (auto at = compiling_.find(key); at != compiling_.end()) {
      ++hits_;
      std::shared_future<Shared> pending = at->second;
      lock.unlock();
      return pending.get();
    }
    ++misses_;
    compiling_.emplace(key, promise.get_future().share());
  }
  // The compile runs outside the lock; if it throws, the key is free again and the waiters get
  // the same exception.
  struct Release {
    DraftMemo& memo;
    const DraftKey& key;
    ~Release() {
      std::lock_guard lock(memo.mu_);
      memo.compiling_.erase(key);
    }
  };
  Shared outcome;
  try {
    Release release{*this, key};
    outcome = std::make_shared<const DraftOutcome>(Unshared(compile()));
    Keep(key, outcome);
  } catch (...) {
    promise.set_exception(std::current_exception());
    throw;
  }
  promise.set_value(outcome);
  return outcome;
}

void DraftMemo::Keep(const DraftKey& key, Shared outcome) {
  const size_t bytes = OutcomeBytes(*outcome);
  std::lock_guard lock(mu_);
  if (bytes > max_bytes_) return;
  uses_.push_front(key);
  entries_[key] = Entry{std::move(outcome), bytes, uses_.begin()};
  bytes_ += bytes;
  while (bytes_ > max_bytes_) {
    auto last = entries_.find(uses_.back());
    bytes_ -= last->second.bytes;
    entries_.erase(last);
    uses_.pop_back();
    ++evictions_;
  }
}

DraftMemo::Stats DraftMemo::Statistics() const {
  std::lock_guard lock(mu_);
  return {bytes_, max_bytes_, entries_.size(), hits_, misses_, evictions_};
}

}  // namespace projectsource
