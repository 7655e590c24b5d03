// What holds an update back: the busy test, the activity list, the orphan test, quiescing, and
// the refresh or stop of tracked jobs through their Connectors.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/selfupdate/selfupdate.h"
#include "app/services/connector/connector.h"
#include "app/services/devices/jobs.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/json/member.h"
#include "core/platform/app.h"

namespace app {
namespace {

// How many job synchronisation tasks talk to Connectors at once.
constexpr std::ptrdiff_t kSyncSlots = 4;
// How often a task waiting for a slot looks at the end of its context.
constexpr auto kSlotPoll = std::chrono::milliseconds(10);

// Appends `text` length-prefixed, so no two field sequences encode alike.
void Field(std::string& out, std::string_view text) {
  // Example: "a","b" encodes as "1:a;1:b;" while "ab","" encodes as "2:ab;0:;", so moving text
  // between fields always changes the bytes.
  out += std::to_string(text.size());
  out += ':';
  out += text;
  out += ';';
}

// Only these seven status strings are accepted; any other value makes CoherentReply reject the
// reply.
bool CoherentStatus(std::string_view s) {
  return s == "failed" || s == "queued" || s == "running" || s == "stopped" || s == "cancelled" ||
         s == "succeeded" || s == "cancelling";
}

// True when `reply` reports on job `id` of `owner` as a job reply must.
bool CoherentReply(const json::Value& reply, std::string_view id, const jobOwner& owner) {
  // Checks run in order: a "job" object, a known status, a kind matching the owner's, a preview
  // object for a succeeded preview, then the id. Any failure yields false.
  const json::Value* job = reply.IsObject() ? reply.Find("job") : nullptr;
  if (job == nullptr || !job->IsObject()) return false;
  std::string_view status = json::TextMember(*job, "status");
  if (!CoherentStatus(status)) return false;
  const json::Value* kind = job->Find("kind");
  // An owner with an empty Kind accepts any kind, even a missing one.
  if (!owner.Kind.empty() && (kind == nullptr || !kind->IsString() || kind->Str() != owner.Kind)) {
    return false;
  }
  if (owner.Kind == "preview" && status == "succeeded") {
    const json::Value* preview = job->Find("preview");
    if (preview == nullptr || !preview->IsObject()) return false;
  }
  const json::Value* of = job->Find("id");
  return of != nullptr && of->IsString() && of->Str() == id;
}

}  // namespace

// Hashes the id, ten owner text fields, three flags, the audit id and the last-seen time, so any
// change to the owner record or a newer last-seen time yields a different token.
std::string ostrelOrphanToken(std::string_view id, base::Clock::time_point seen,
                              const jobOwner& owner) {
  std::string b;
  Field(b, id);
  for (const std::string* text : {&owner.Session, &owner.Project, &owner.Profile, &owner.Kind,
                                  &owner.State, &owner.ProjectName, &owner.ProfileName,
                                  &owner.Problem, &owner.ControlPolicy, &owner.Mode}) {
    Field(b, *text);
  }
  for (bool flag : {owner.Active, owner.Manager, owner.TrackingDetached})
    Field(b, flag ? "1" : "0");
  Field(b, owner.TrackingAuditID);
  // The hub keeps last-seen times on the monotonic clock: its nanosecond count is exact.
  Field(b,
        std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(seen.time_since_epoch()).count()));
  return base::Sha256Hex(b);
}

bool SelfUpdate::ostrelRequestBusy() const {
  const size_t background = activity_.BackgroundCount();
  // The platform's count includes background requests, so only the surplus counts. Example: 3
  // active with 1 background is busy; 1 active with 1 background is not.
  return platform_.ActiveOperations() > static_cast<int>(background);
}

bool SelfUpdate::ostrelOwnerOnlineLocked(const jobOwner& owner) const {
  if (!hub_) return false;
  // Takes the hub lock itself; callers here already hold the jobs mutex, so the order is jobs
  // mutex, then hub lock.
  auto lock = hub_->Lock();
  return hub_->LiveLocked(owner.Session);
}

std::pair<bool, std::string> SelfUpdate::ostrelOrphanTrackingTokenLocked(
    std::string_view id, const jobOwner& owner) const {
  // Only an active, attached, non-manager preview that succeeded and has a session can be offered
  // for detaching.
  if (!owner.Active || owner.TrackingDetached || owner.Manager || owner.Kind != "preview" ||
      owner.State != "succeeded" || owner.Session.empty()) {
    return {false, ""};
  }
  // With no hub or an unknown session, the token hashes the clock's epoch, a count of zero.
  base::Clock::time_point seen{};
  if (hub_) {
    auto lock = hub_->Lock();
    // A live Connector still owns the job, so it is not orphaned.
    if (hub_->LiveLocked(owner.Session)) return {false, ""};
    if (const connectorSession* s = hub_->FindLocked(owner.Session)) seen = s->Seen;
  }
  return {true, ostrelOrphanToken(id, seen, owner)};
}

std::vector<ostrelUpdateActivity> SelfUpdate::ostrelUpdateActivities() {
  std::vector<ostrelUpdateActivity> list = activity_.Foreground();
  if (jobs_ != nullptr) {
    std::lock_guard lock(jobs_->Mu());
    for (const auto& [id, owner] : jobs_->OwnersLocked()) {
      // Same rule as ostrelUpdateBusy: skip inactive jobs, and detached jobs whose Connector is
      // offline, so the list and the busy test agree.
      if (!owner.Active || (owner.TrackingDetached && !ostrelOwnerOnlineLocked(owner))) continue;
      ostrelUpdateActivity a;
      a.ID = id;
      a.Label = JobLabel(owner.Kind);
      a.Project = owner.ProjectName.empty() ? owner.Project : owner.ProjectName;
      a.Profile = owner.ProfileName.empty() ? owner.Profile : owner.ProfileName;
      a.Connector = kConnectorMissing;
      if (hub_) {
        auto hub_lock = hub_->Lock();
        // The session only has to be known, not live, for its name to replace kConnectorMissing.
        if (const connectorSession* s = hub_->FindLocked(owner.Session)) a.Connector = s->Name;
      }
      a.State = owner.State;
      a.Problem = owner.Problem;
      a.Mode = owner.Mode;
      a.Cancellable = true;
      std::tie(a.Detachable, a.DetachToken) = ostrelOrphanTrackingTokenLocked(id, owner);
      list.push_back(std::move(a));
    }
  }
  // An operation the platform counts but neither list shows still blocks the update, so a
  // placeholder entry accounts for it.
  if (list.empty() && ostrelRequestBusy()) {
    ostrelUpdateActivity p;
    p.ID = kPendingRequestID;
    p.Label = kPendingRequestLabel;
    p.State = "running";
    list.push_back(std::move(p));
  }
  // Sorting by label, then id, keeps the order stable between calls.
  std::sort(list.begin(), list.end(),
            [](const ostrelUpdateActivity& a, const ostrelUpdateActivity& b) {
              return std::tie(a.Label, a.ID) < std::tie(b.Label, b.ID);
            });
  return list;
}

bool SelfUpdate::ostrelUpdateBusy() const {
  if (ostrelRequestBusy()) return true;
  if (jobs_ == nullptr) return false;
  std::lock_guard lock(jobs_->Mu());
  for (const auto& [id, owner] : jobs_->OwnersLocked()) {
    if (owner.Active && (!owner.TrackingDetached || ostrelOwnerOnlineLocked(owner))) return true;
  }
  return false;
}

base::Status SelfUpdate::quiesceOstrelForUpdate() {
  base::Context ctx = platform_.Context.WithTimeout(timings_.quiesce);
  // Bounded by timings_.quiesce; on failure the platform is resumed so it is not left partly
  // quiesced, and the error is wrapped with kErrNotQuiet.
  if (auto s = platform_.QuiesceContext(ctx); !s) {
    platform_.Resume();
    return std::unexpected(base::Wrap(std::move(s.error()), kErrNotQuiet));
  }
  return {};
}

base::Status SelfUpdate::syncOstrelUpdateJobs(
    const base::Context& ctx, const std::optional<std::vector<std::string>>& selection) {
  // A second sync fails at once with kErrSyncRunning instead of waiting behind the first.
  std::unique_lock activity(ostrelActivityMu, std::try_to_lock);
  if (!activity.owns_lock()) return base::Fail(kErrSyncRunning);
  if (selection) {
    std::set<std::string_view> seen;
    for (const std::string& id : *selection) {
      // Each selected id must parse as a UUID and appear once, e.g. "x" or a repeated id fails
      // with kErrBadSelection before any job is touched.
      if (!base::ParseUUID(id) || !seen.insert(id).second) return base::Fail(kErrBadSelection);
    }
  }
  if (jobs_ == nullptr) {
    return selection && !selection->empty() ? base::Fail(kErrSelectionChanged) : base::Status{};
  }

  // Copies are taken under the jobs mutex so the Connector calls below run without holding it.
  std::vector<std::pair<std::string, jobOwner>> records;
  {
    std::lock_guard lock(jobs_->Mu());
    for (const auto& [id, owner] : jobs_->OwnersLocked()) {
      if (!owner.Active) continue;
      if (selection && std::find(selection->begin(), selection->end(), id) == selection->end()) {
        continue;
      }
      records.emplace_back(id, owner);
    }
  }
  // Selected ids are distinct and each record matches one, so fewer records means a selected job
  // vanished or went inactive.
  if (selection && records.size() < selection->size()) return base::Fail(kErrSelectionChanged);

  base::Context deadline = ctx.WithTimeout(timings_.sync);
  std::counting_semaphore<kSyncSlots> slots(kSyncSlots);
  std::mutex failures_mu;
  std::vector<std::string> failures;  // in the order the tasks finished

  auto task = [&](const std::string& id, const jobOwner& owner) {
    // The problem text is stored only on an owner that is still active; the failure is listed
    // either way.
    auto fail = [&](const std::string& text) {
      {
        std::lock_guard lock(jobs_->Mu());
        auto& owners = jobs_->OwnersLocked();
        if (auto it = owners.find(id); it != owners.end() && it->second.Active) {
          it->second.Problem = text;
        }
      }
      std::lock_guard lock(failures_mu);
      failures.push_back(text);
    };
    // A task that gets no slot before the deadline ends with the context's error alone.
    auto ended = [&] {
      auto end = deadline.Err();
      if (!end) return false;
      std::lock_guard lock(failures_mu);
      failures.push_back(end->message);
      return true;
    };
    while (!slots.try_acquire_for(kSlotPoll)) {
      if (ended()) return;
    }
    // Releases the slot on every return path below, including failures.
    struct Slot {
      std::counting_semaphore<kSyncSlots>& s;
      ~Slot() { s.release(); }
    } slot{slots};
    // A slot freed by a call that ran into the deadline comes too late for this one.
    if (ended()) return;

    std::optional<connectorSession> session;
    if (hub_) {
      auto lock = hub_->Lock();
      if (const connectorSession* s = hub_->FindLocked(owner.Session);
          s != nullptr && hub_->LiveLocked(owner.Session)) {
        session = *s;
      }
    }
    if (!session) return fail(kErrConnectorUnreachable);
    // With a selection the jobs are cancelled; without one they are only read, e.g.
    // "manager.jobs.cancel" or "compiler.jobs.get".
    const bool cancel = selection.has_value();
    std::string operation = owner.Manager ? "manager.jobs." : "compiler.jobs.";
    operation += cancel ? "cancel" : "get";
    json::Value payload = json::Value::NewObject();
    payload.Obj().Set("id", json::Value::String(id));
    auto reply = hub_->call(deadline, *session, operation, payload);
    if (!reply) return fail(reply.error().message);
    if (!CoherentReply(*reply, id, owner)) return fail(kErrIncoherentReply);
    // The reply is stored in the job registry under the owner's session and project, which
    // refreshes the tracked state.
    if (auto s = jobs_->rememberJobs(owner.Session, owner.Project, *reply, nullptr); !s) {
      return fail(s.error().message);
    }
  };
  {
    // The tasks run on as many threads as there are slots: a status read refreshes up to a
    // hundred jobs, and a thread per job would cost more than the calls.
    std::atomic<size_t> next{0};
    std::vector<std::jthread> workers;
    // One worker per slot, capped by the record count: 10 records start 4 threads, 1 record starts
    // 1. The shared counter hands each index to exactly one worker.
    for (size_t w = 0; w < std::min(records.size(), static_cast<size_t>(kSyncSlots)); ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < records.size();) task(records[i].first, records[i].second);
      });
    }
  }
  // The jthreads joined when the block above closed, so failures is complete and no longer shared
  // here.
  if (failures.empty()) return {};
  std::string text;
  // All failure texts are joined with newlines into one error.
  for (const std::string& f : failures) {
    if (!text.empty()) text += '\n';
    text += f;
  }
  return base::Fail(std::move(text));
}

}  // namespace app
