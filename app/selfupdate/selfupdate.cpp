/*
 * Serves the self-update route: a GET refreshes the tracked jobs and answers with the status
 * object, while a POST decodes its body, runs one action and answers with either a 409 carrying
 * the failure text or the fresh status. A check runs on a single background thread that the phase
 * gate under ostrelUpdate.mu admits one at a time. It may stage the release it finds, and apply or
 * restart then quiesces the platform and hands over to the launcher, setting a restarting phase
 * that later check outcomes never overwrite. The automatic task starts check-only runs on a timer,
 * as the policy file allows, and the destructor ends the shared context before joining both
 * threads.
 */
#include "app/selfupdate/selfupdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/services/api/reply.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/platform/app.h"
#include "core/platform/atomic.h"
#include "core/platform/file.h"
#include "core/updates/control.h"
#include "core/updates/envelope.h"
#include "core/updates/release.h"

namespace app {
namespace {

// The bytes of the file at `path`, at most `max` + 1 of them; ENOENT when it is absent.
base::Result<std::string> ReadSmall(const std::string& path, uint64_t max) {
  // O_NOFOLLOW refuses a symbolic link at `path`. Reading one byte past `max` lets a caller tell a
  // file that exceeds the limit from one exactly at it.
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd() < 0) return base::FailSys("open " + path, errno);
  return platform::ReadUpTo(f.fd(), max + 1);
}

// Flooring to whole seconds gives text without a fraction, which the tests see as 20 characters
// long.
std::string NowSeconds() {
  return base::FormatRFC3339(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The returned writer refers to `list` and must run while that vector lives; Write calls it while
// the reply holds the vectors.
json::WriteFunc ActivityList(const std::vector<ostrelUpdateActivity>& list) {
  return [&list](json::Writer& w) {
    w.BeginArray();
    for (const ostrelUpdateActivity& a : list) WriteActivity(w, a);
    w.EndArray();
  };
}

// The (status, version) of the launcher's trial outcome; empty texts when it cannot be read.
std::pair<std::string, std::string> TrialOutcome(const platform::Paths& paths) {
  // Any read, parse or shape failure gives empty texts, so the check goes on as if no rollback had
  // been recorded.
  auto bytes = ReadSmall(paths.Data + "/" + std::string(updates::kUpdateResultFile), 1 << 20);
  if (!bytes) return {};
  auto v = json::Parse(*bytes);
  if (!v || !v->IsObject()) return {};
  return {std::string(json::TextMember(*v, "status")),
          std::string(json::TextMember(*v, "version"))};
}

// The members of a POST body that the actions read; a member of another type is invalid JSON.
base::Result<updateRequest> ReadBody(const json::Value& v) {
  updateRequest b;
  // A null body gives an all-empty request, which RunAction refuses as an unknown action.
  if (v.IsNull()) return b;
  // An absent or null member keeps the default value, a member of the right type is copied, and
  // any other type makes the lambda return false.
  auto text = [&v](std::string_view key, std::string& out) {
    const json::Value* m = v.Find(key);
    if (m == nullptr || m->IsNull()) return true;
    if (!m->IsString()) return false;
    out = m->Str();
    return true;
  };
  auto flag = [&v](std::string_view key, std::optional<bool>& out) {
    const json::Value* m = v.Find(key);
    if (m == nullptr || m->IsNull()) return true;
    if (!m->IsBool()) return false;
    out = m->AsBool();
    return true;
  };
  std::optional<bool> confirmed;
  // The && chain stops at the first member of the wrong type, and the ids are then skipped because
  // `ok` is false.
  bool ok = text("action", b.action) && text("id", b.id) && text("token", b.token) &&
            text("acknowledgement", b.acknowledgement) && flag("automatic", b.automatic) &&
            flag("confirmed", confirmed);
  // The ids must form an array of strings; for example, "ids":[1] or "ids":"x" makes the whole
  // body invalid JSON.
  if (const json::Value* ids = v.Find("ids"); ok && ids != nullptr && !ids->IsNull()) {
    ok = ids->IsArray();
    for (size_t i = 0; ok && i < ids->Arr().size(); ++i) {
      const json::Value& id = ids->Arr()[i];
      ok = id.IsString();
      if (ok) b.ids.emplace_back(id.Str());
    }
  }
  if (!ok) return std::unexpected(InvalidJSON());
  // An absent or null "confirmed" counts as false.
  b.confirmed = confirmed.value_or(false);
  return b;
}

}  // namespace

SelfUpdate::SelfUpdate(const Options& options, platform::App& platform,
                       std::shared_ptr<connectorHub>& hub, JobTable* jobs, ActivityTable& activity,
                       SelfUpdateTimings timings)
    : options_(options),
      platform_(platform),
      hub_(hub),
      jobs_(jobs),
      activity_(activity),
      timings_(timings),
      ctx_(platform.Context.WithCancel()) {}

SelfUpdate::~SelfUpdate() {
  // The context is cancelled first so that a running check and the automatic task see their end;
  // the join under task_mu_ cannot race a new start.
  ctx_.Cancel();
  StopAutomatic();
  std::lock_guard lock(task_mu_);
  if (check_task_.joinable()) check_task_.join();
}

bool SelfUpdate::ostrelUpdateRoute(http::ResponseWriter& w, http::Request& r) {
  if (r.path != kOstrelUpdatesRoute) return false;
  if (r.method == "GET") {
    // A refresh that fails (or is already running) leaves the list as the table has it.
    (void)syncOstrelUpdateJobs(r.context, std::nullopt);
    SendRecord(w, 200, [status = ostrelUpdateStatus()](json::Writer& out) { status.Write(out); });
    return true;
  }
  if (r.method != "POST") {
    RefuseMethod(w);
    return true;
  }
  // Errors from decoding carry their own status, such as 413 for a body over the limit or 415 for
  // a body that is not JSON.
  auto body = decodeRequest(r, kOstrelUpdateBodyLimit);
  if (!body) {
    sendError(w, body.error());
    return true;
  }
  auto fields = ReadBody(*body);
  if (!fields) {
    sendError(w, fields.error());
    return true;
  }
  // Every refused action answers 409 with the same code, carrying the action's failure text as its
  // message.
  if (auto s = RunAction(r, *fields); !s) {
    Refuse(w, 409, kCodeOstrelUpdateFailed, s.error().message);
    return true;
  }
  SendRecord(w, 200, [status = ostrelUpdateStatus()](json::Writer& out) { status.Write(out); });
  return true;
}

base::Status SelfUpdate::RunAction(const http::Request& r, const updateRequest& b) {
  // A check asked for through the route always stages what it finds; the automatic task passes
  // false and only looks.
  if (b.action == "check") return startOstrelUpdateCheckWithStage(true);
  if (b.action == "apply") return applyOstrelUpdate();
  if (b.action == "restart") return restartOstrel();
  if (b.action == "configure") {
    if (!b.automatic) return base::Fail(kErrAutomaticMissing);
    return configureOstrelUpdates(*b.automatic);
  }
  if (b.action == "stop") {
    // A stop needs confirmation and between 1 and kMaxStopSelection identifiers; 101 identifiers
    // are refused with the same message as an unconfirmed stop.
    if (!b.confirmed || b.ids.empty() || b.ids.size() > kMaxStopSelection) {
      return base::Fail(kErrConfirmStop);
    }
    return syncOstrelUpdateJobs(r.context, b.ids);
  }
  if (b.action == "detach-orphan") {
    // The acknowledgement must match the constant text exactly, and confirmation is required as
    // well.
    if (!b.confirmed || b.acknowledgement != kOrphanAcknowledgement) {
      return base::Fail(kErrConfirmDetach);
    }
    return detachOstrelOrphanTracking(b.id, b.token);
  }
  return base::Fail(kErrUnknownAction);
}

void ostrelUpdateStatusReply::Write(json::Writer& w) const {
  // These three records are written with their keys in the order of their fields, while every
  // other key comes from `members`. The status object comes out with all its keys sorted, as the
  // route's test checks.
  const json::WrittenMember records[] = {
      {"activities", ActivityList(activities)},
      {"detachedActivities", ActivityList(detachedActivities)},
      {"progress",
       [this](json::Writer& o) {
         o.BeginObject();
         o.Field("phase", progress.phase);
         o.FieldInt("completed", progress.completed);
         o.FieldInt("total", progress.total);
         o.EndObject();
       }},
  };
  w.ObjectWith(members, records);
}

ostrelUpdateStatusReply SelfUpdate::ostrelUpdateStatus() {
  auto policy = ostrelUpdatePolicy();
  std::string fingerprint;
  // A key that yields no fingerprint leaves "keyFingerprint" empty.
  if (auto f = updates::Fingerprint(options_.ReleaseKeyPEM())) {
    fingerprint = std::move(*f);
  }
  const bool supervised =
      updates::LauncherOwned(kOstrelUpdateComponent, options_.DesktopOwnerPID, platform_.Paths);

  ostrelUpdateStatusReply reply;
  reply.members = json::Value::NewObject();
  json::Value& v = reply.members;
  auto text = [&v](std::string_view key, std::string_view value) {
    v.Obj().Set(key, json::Value::String(value));
  };
  text("currentVersion", platform_.Version.String());
  v.Obj().Set("processId", json::Value::Int(static_cast<int64_t>(::getpid())));
  // An unreadable or malformed policy gives automatic false and policyValid false; a missing file
  // gives automatic false with policyValid true.
  v.Obj().Set("automatic", json::Value::Bool(policy.value_or(false)));
  v.Obj().Set("policyValid", json::Value::Bool(policy.has_value()));
  text("source", options_.PublicReleaseFeed);
  text("keyFingerprint", fingerprint);
  v.Obj().Set("supervised", json::Value::Bool(supervised));
  text("restartUnavailableReason", supervised ? "" : kRestartUnavailable);
  v.Obj().Set("orphanTrackingDetachment", json::Value::Bool(true));
  v.Obj().Set("checkOnlyAutomatic", json::Value::Bool(true));

  // The state and what holds an update back are read together, under the state's mutex.
  std::lock_guard lock(ostrelUpdate.mu);
  text("phase", ostrelUpdate.Phase);
  text("error", ostrelUpdate.Error);
  text("version", ostrelUpdate.Version);
  text("checkedAt", ostrelUpdate.CheckedAt);
  reply.progress = ostrelUpdate.Progress;
  v.Obj().Set("busy", json::Value::Bool(ostrelUpdateBusy()));
  reply.activities = ostrelUpdateActivities();
  reply.detachedActivities = ostrelDetachedActivities();
  return reply;
}

base::Result<bool> SelfUpdate::ostrelUpdatePolicy() const {
  auto bytes = ReadSmall(platform_.Paths.Data + "/" + std::string(kOstrelPolicyFile),
                         kOstrelUpdateBodyLimit);
  if (!bytes) {
    // A missing policy file means automatic updates are off; any other read error is returned as
    // it is.
    if (bytes.error().sys == ENOENT) return false;
    return std::unexpected(std::move(bytes.error()));
  }
  // ReadSmall reads one byte past the limit, so a size above kOstrelUpdateBodyLimit means the file
  // is too large.
  if (bytes->size() > static_cast<size_t>(kOstrelUpdateBodyLimit)) {
    return base::Fail(kErrInvalidPolicy);
  }
  auto v = json::Parse(*bytes);
  if (!v || !v->IsObject()) return base::Fail(kErrInvalidPolicy);
  const json::Value* automatic = v->Find("automatic");
  // An absent or null "automatic" reads as false; any other non-boolean makes the policy invalid.
  if (automatic == nullptr || automatic->IsNull()) return false;
  if (!automatic->IsBool()) return base::Fail(kErrInvalidPolicy);
  return automatic->AsBool();
}

base::Status SelfUpdate::configureOstrelUpdates(bool automatic) {
  json::Value v = json::Value::NewObject();
  v.Obj().Set("automatic", json::Value::Bool(automatic));
  // The whole file is replaced atomically and holds only the "automatic" key.
  return platform::AtomicJSON(platform_.Paths.Data + "/" + std::string(kOstrelPolicyFile), v);
}

updates::Manager SelfUpdate::ostrelUpdateManager() const {
  updates::Source source;
  source.FeedBaseURL = options_.PublicReleaseFeed;
  source.PublicKey = options_.ReleaseKeyPEM();
  source.Component = kOstrelUpdateComponent;
  source.Version = platform_.Version.String();
  // The releases of the host this server runs on.
  source.Host = updates::ServerHost();
  updates::Manager m =
      updates::New(std::move(source), platform_.Paths, [this] { return ostrelUpdateBusy(); });
  if (options_.ReleaseHTTPClient) m.client = *options_.ReleaseHTTPClient;
  return m;
}

base::Status SelfUpdate::startOstrelUpdateCheckWithStage(bool stage) {
  if (options_.PublicReleaseFeed.empty()) return base::Fail(kErrNoUpdateSource);
  {
    std::lock_guard lock(ostrelUpdate.mu);
    const std::string& p = ostrelUpdate.Phase;
    // A check may start from any phase except checking, downloading and restarting, and not while
    // the restart guard is set. This includes the empty phase of a fresh server and the ready,
    // current, available and error phases.
    if (p == kPhaseChecking || p == kPhaseDownloading || p == kPhaseRestarting ||
        ostrelUpdate.restartGuard) {
      return base::Fail(kErrUpdateRunning);
    }
    ostrelUpdate.Phase = kPhaseChecking;
    ostrelUpdate.Error.clear();
    ostrelUpdate.Progress = {};
  }
  // The phase gate lets one task run: the one before has recorded its outcome already.
  std::lock_guard lock(task_mu_);
  // The join is made under task_mu_, so a new start and the destructor never both touch
  // check_task_.
  if (check_task_.joinable()) check_task_.join();
  check_task_ = std::jthread([this, stage] {
    // The deadline comes from ctx_, so the destructor's cancel also ends a check that is running.
    base::Context ctx = ctx_.WithTimeout(timings_.check);
    checkOstrelUpdate(ctx, stage);
    ctx.Cancel();
  });
  return {};
}

void SelfUpdate::RecordCheckFailure(const std::string& text) {
  std::lock_guard lock(ostrelUpdate.mu);
  // A restart in progress keeps its phase, and the failure is dropped.
  if (ostrelUpdate.Phase == kPhaseRestarting) return;
  ostrelUpdate.Phase = kPhaseError;
  ostrelUpdate.Error = text;
  ostrelUpdate.CheckedAt = NowSeconds();
}

void SelfUpdate::checkOstrelUpdate(const base::Context& ctx, bool stage) {
  updates::Manager m = ostrelUpdateManager();
  m.progress = [this](const updates::Progress& p) {
    std::lock_guard lock(ostrelUpdate.mu);
    ostrelUpdate.Progress = p;
  };
  // A restart that began meanwhile keeps its phase: the outcome is not recorded over it.
  auto restarting = [this] { return ostrelUpdate.Phase == kPhaseRestarting; };
  auto release = m.Check(ctx);
  if (!release) {
    // When nothing is newer, the phase is current, and any earlier version or staged release is
    // forgotten.
    if (release.error().As<updates::ErrNoNewerRelease>() != nullptr) {
      std::lock_guard lock(ostrelUpdate.mu);
      if (restarting()) return;
      ostrelUpdate.Phase = kPhaseCurrent;
      ostrelUpdate.CheckedAt = NowSeconds();
      ostrelUpdate.Version.clear();
      ostrelUpdate.Staged.reset();
      return;
    }
    return RecordCheckFailure(release.error().message);
  }
  const std::string& version = release->info.version;
  // When the launcher's result file says this exact version was rolled back, the check ends in an
  // error and the release is not staged again.
  if (auto [status, rolled] = TrialOutcome(platform_.Paths);
      status == "rolled-back" && rolled == version) {
    return RecordCheckFailure(kErrRolledBack);
  }
  {
    std::lock_guard lock(ostrelUpdate.mu);
    if (restarting()) return;
    // A release already staged at this version makes the phase ready at once, without touching
    // CheckedAt, so the earlier time stays.
    if (ostrelUpdate.Staged && ostrelUpdate.Staged->release.info.version == version) {
      ostrelUpdate.Phase = kPhaseReady;
      ostrelUpdate.Version = version;
      return;
    }
    // The version is recorded before the branch, so the available and downloading phases both show
    // it.
    ostrelUpdate.Version = version;
    if (!stage) {
      ostrelUpdate.Phase = kPhaseAvailable;
      ostrelUpdate.CheckedAt = NowSeconds();
      return;
    }
    ostrelUpdate.Phase = kPhaseDownloading;
  }
  // Staging runs outside the lock so that status reads keep answering; a restart may begin
  // meanwhile and is tested for again below.
  auto staged = m.Stage(ctx, *release);
  if (!staged) return RecordCheckFailure(staged.error().message);
  std::lock_guard lock(ostrelUpdate.mu);
  if (restarting()) return;
  ostrelUpdate.Staged = std::make_shared<const updates::Staged>(std::move(*staged));
  ostrelUpdate.Phase = kPhaseReady;
  ostrelUpdate.CheckedAt = NowSeconds();
}

base::Status SelfUpdate::applyOstrelUpdate() {
  // The whole apply runs under the state mutex, so no check can change the phase or the staged
  // release between these tests and the activation.
  std::lock_guard lock(ostrelUpdate.mu);
  if (!updates::LauncherOwned(kOstrelUpdateComponent, options_.DesktopOwnerPID, platform_.Paths)) {
    return base::Fail(kErrNotLauncherOwned);
  }
  if (ostrelUpdate.Phase != kPhaseReady || !ostrelUpdate.Staged) {
    return base::Fail(kErrNothingReady);
  }
  if (ostrelUpdateBusy()) return base::Fail(kErrBusyForApply);
  // A restart that is quiescing would resume the server under the activation if it failed.
  if (ostrelUpdate.restartGuard) return base::Fail(kErrUpdateRunning);
  // If the activation fails after the quiesce, the platform resumes and the phase stays ready, so
  // the apply can be tried again.
  if (auto s = quiesceOstrelForUpdate(); !s) return s;
  if (auto s =
          ostrelUpdateManager().ActivateAndRestart(options_.DesktopOwnerPID, *ostrelUpdate.Staged);
      !s) {
    platform_.Resume();
    return s;
  }
  ostrelUpdate.Phase = kPhaseRestarting;
  return {};
}

base::Status SelfUpdate::restartOstrel() {
  // The busy test comes before the guard; the guard itself is set under the mutex, which refuses a
  // second restart and any new check.
  if (ostrelUpdateBusy()) return base::Fail(kErrBusyForRestart);
  {
    // From here no check starts, and a running one records nothing over the restart.
    std::lock_guard lock(ostrelUpdate.mu);
    if (ostrelUpdate.restartGuard) return base::Fail(kErrUpdateRunning);
    ostrelUpdate.restartGuard = true;
  }
  // Clearing the guard and setting the restarting phase happen in one locked step, so no check can
  // start in between.
  auto release_guard = [this](bool restarting) {
    std::lock_guard lock(ostrelUpdate.mu);
    ostrelUpdate.restartGuard = false;
    if (restarting) ostrelUpdate.Phase = kPhaseRestarting;
  };
  if (auto s = quiesceOstrelForUpdate(); !s) {
    release_guard(false);
    return s;
  }
  if (auto s = updates::RequestRestart(kOstrelUpdateComponent, options_.DesktopOwnerPID,
                                       platform_.Paths);
      !s) {
    platform_.Resume();
    release_guard(false);
    return s;
  }
  release_guard(true);
  return {};
}

void SelfUpdate::automaticOstrelUpdates() {
  StopAutomatic();
  // The first wake comes at first_check, or at the first tick if that is sooner, and later wakes
  // come at each tick. For example, with 10 ms and 150 ms the task wakes at 10 ms, then at 150 ms,
  // 300 ms and so on.
  automatic_ = std::jthread([this](std::stop_token stop) {
    base::Context ctx = ctx_.WithCancel();
    // The stop request cancels the task's context, so the sleep below returns early when
    // StopAutomatic runs.
    std::stop_callback end(stop, [ctx] { ctx.Cancel(); });
    const auto start = base::Clock::now();
    const auto once = start + timings_.first_check;
    auto tick = start + timings_.ticker;
    bool first = true, once_fired = false;
    for (;;) {
      auto next = once_fired ? tick : std::min(once, tick);
      // A true result from the sleep ends the task.
      if (ctx.SleepFor(next - base::Clock::now())) return;
      const auto now = base::Clock::now();
      if (now >= once) once_fired = true;
      while (now >= tick) tick += timings_.ticker;
      auto policy = ostrelUpdatePolicy();
      // The first wake checks whenever the policy can be read, even with automatic off; later
      // wakes check only when it is on. An invalid policy never starts a check, and a refused
      // start is ignored.
      if (policy && (first || *policy)) (void)startOstrelUpdateCheckWithStage(false);
      first = false;
    }
  });
}

void SelfUpdate::StopAutomatic() {
  // request_stop wakes the sleeping task through its stop callback, so the join does not wait out
  // a full tick.
  if (automatic_.joinable()) {
    automatic_.request_stop();
    automatic_.join();
  }
}

}  // namespace app
