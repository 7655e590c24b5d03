/*
 * Keeps an in-memory map of progress snapshots keyed by operation id, guarded by one mutex. Start
 * checks the id, purges finished entries past their lifetime, evicts the finished entry with the
 * oldest last change when the map is full, and returns a context carrying a reporter plus a
 * completion callback. Report reads that reporter from any context and updates the entry only
 * while it is running and still has the same owner. Get shows a snapshot only to its owner.
 */
#include "core/taskprogress/store.h"

#include <algorithm>
#include <memory>

#include "core/base/random.h"

namespace taskprogress {

namespace {

// The operation a request context carries.
struct reporter {
  // A plain pointer that Report dereferences, so the Store must outlive every context that carries
  // this reporter.
  Store* store;
  std::string id;
  std::string owner;
};

// Its address is the context key; no other package can name it.
constexpr char kReporterKey = 0;

}  // namespace

void WriteSnapshot(json::Writer& w, const Snapshot& s) {
  w.BeginObject();
  w.Field("id", s.ID);
  w.Field("phase", s.Phase);
  w.FieldInt("completed", s.Completed);
  w.FieldInt("total", s.Total);
  w.Field("unit", s.Unit);
  w.Field("status", s.Status);
  w.EndObject();
}

base::Result<Store::Started> Store::Start(const base::Context& ctx, std::string owner,
                                          std::string id) {
  if (!base::IsCanonicalUUID(id, /*lower_only=*/true)) return base::Fail(kInvalidOperationID);
  {
    std::lock_guard lock(mu_);
    Clock::time_point now = now_();
    // An entry is purged only when finished and more than kFinishedLifetime past its last change.
    // One that finished exactly 30 minutes ago stays; one second more and it goes.
    std::erase_if(entries_, [&](const auto& item) {
      const entry& e = item.second;
      return e.snapshot.Status != kRunning && now - e.seen > kFinishedLifetime;
    });
    // Purging runs first, so an expired id can be reused, while a live id is refused whatever its
    // owner.
    if (entries_.contains(id)) return base::Fail(kOperationExists);
    // Only a finished entry can be evicted, namely the one with the oldest seen time. If every
    // entry is running, Start fails.
    if (entries_.size() >= kCapacity) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.snapshot.Status == kRunning) continue;
        if (oldest == entries_.end() || it->second.seen < oldest->second.seen) oldest = it;
      }
      if (oldest == entries_.end()) return base::Fail(kCapacityReached);
      entries_.erase(oldest);
    }
    entry e;
    e.snapshot = Snapshot{id, kPreparing, 0, 0, "", kRunning};
    e.owner = owner;
    e.seen = now;
    entries_.emplace(id, std::move(e));
  }
  // Both the reporter and the completion carry the owner and id. If the id is later reused by
  // another owner, the owner check in Update and Finish keeps them off the new entry.
  auto carried = std::make_shared<const reporter>(reporter{this, id, owner});
  return Started{ctx.WithValue(&kReporterKey, std::move(carried)),
                 [this, owner = std::move(owner), id = std::move(id)](bool success) {
                   Finish(owner, id, success);
                 }};
}

std::optional<Snapshot> Store::Get(std::string_view owner, std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
  return it->second.snapshot;
}

void Store::Finish(const std::string& owner, const std::string& id, bool success) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return;
  it->second.snapshot.Status = success ? kSucceeded : kFailed;
  it->second.seen = now_();
}

void Store::Update(const std::string& owner, const std::string& id, std::string_view phase,
                   int64_t completed, int64_t total, std::string_view unit) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return;
  Snapshot& s = it->second.snapshot;
  if (s.Status != kRunning) return;
  // Completed is kept at least 0, and at most total when total is positive; total is kept at least
  // 0. For example, 150/100 gives 100/100 and 30/-1 gives 30/0.
  int64_t done = std::max<int64_t>(completed, 0);
  if (total > 0) done = std::min(done, total);
  s.Phase = std::string(phase);
  s.Completed = done;
  s.Total = std::max<int64_t>(total, 0);
  s.Unit = std::string(unit);
  it->second.seen = now_();
}

void Report(const base::Context& ctx, std::string_view phase, int64_t completed, int64_t total,
            std::string_view unit) {
  auto carried = std::static_pointer_cast<const reporter>(ctx.Value(&kReporterKey));
  if (!carried) return;
  carried->store->Update(carried->owner, carried->id, phase, completed, total, unit);
}

}  // namespace taskprogress
