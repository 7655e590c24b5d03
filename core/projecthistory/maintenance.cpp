#include "core/projecthistory/maintenance.h"

#include <cerrno>
#include <vector>

#include "core/projecthistory/internal/gitfs.h"
#include "core/projecthistory/internal/odb.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

using PackBuilder = GitHandle<git_packbuilder, git_packbuilder_free>;
using Refdb = GitHandle<git_refdb, git_refdb_free>;

int Collect(const git_oid* id, void* payload) {
  static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
  return 0;
}

// The hashes of the loose objects of `revisions`, as the library's loose backend lists them.
base::Result<std::vector<git_oid>> LooseObjects(const platform::Root& revisions) {
  auto odb = ownObjects(revisions, false);
  if (!odb) return std::unexpected(odb.error());
  std::vector<git_oid> ids;
  if (int rc = git_odb_foreach(odb->get(), Collect, &ids); rc < 0) {
    return FailGit(rc, "list loose objects");
  }
  return ids;
}

int Insert(const git_oid* id, void* payload) {
  return git_packbuilder_insert(static_cast<git_packbuilder*>(payload), id, nullptr);
}

}  // namespace

Maintenance::~Maintenance() { Close(); }

void Maintenance::Schedule(const std::string& key, std::function<void()> task) {
  schedule(key, kMaintenanceDelay, std::move(task));
}

void Maintenance::schedule(const std::string& key, std::chrono::steady_clock::duration delay,
                           std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  // Re-arming replaces the pending timer of the key: its task never runs.
  tasks_[key] = Timer{now_() + delay, std::move(task)};
  if (!clock_.joinable()) clock_ = std::thread([this] { Clock(); });
  Reap(lock);
  wake_.notify_one();
}

void Maintenance::Clock() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = tasks_.begin();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->second.due < next->second.due) next = it;
    }
    // A copy: the timer may be replaced or dropped while the clock waits.
    const TimePoint due = next->second.due;
    if (const TimePoint now = now_(); now < due) {
      wake_.wait_for(lock, due - now);
      continue;
    }
    std::function<void()> task = std::move(next->second.task);
    tasks_.erase(next);
    Start(std::move(task));
  }
}

void Maintenance::Start(std::function<void()> task) {
  Running& run = running_.emplace_back();
  run.thread = std::thread([this, &run, task = std::move(task)] {
    task();
    std::lock_guard lock(mu_);
    run.done = true;
  });
}

void Maintenance::Reap(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> finished;
  for (auto it = running_.begin(); it != running_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    finished.push_back(std::move(it->thread));
    it = running_.erase(it);
  }
  if (finished.empty()) return;
  lock.unlock();
  for (std::thread& t : finished) t.join();
  lock.lock();
}

void Maintenance::Close() {
  std::thread clock;
  std::list<Running> running;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks_.clear();
    clock = std::move(clock_);
    wake_.notify_all();
  }
  // Once the clock has stopped no task starts, so the list of running ones is final.
  if (clock.joinable()) clock.join();
  {
    std::lock_guard lock(mu_);
    running = std::move(running_);
  }
  for (Running& run : running) run.thread.join();
}

base::Status Store::CompactIfNeeded() { return compactWhen(false); }

base::Status Store::compactWhen(bool force) {
  std::lock_guard store(mu_);
  std::unique_lock folder(state_->lock);
  if (!repo_) return base::Fail(kStoreClosed);
  if (auto s = refresh(); !s) return s;
  auto loose = LooseObjects(root_);
  if (!loose) return std::unexpected(loose.error());
  if (!force && loose->size() < kLooseObjectLimit) return {};
  base::Status compacted = compact();
  // Even a failed compaction may have replaced packs: every store reopens its repository.
  state_->generation.fetch_add(1);
  return compacted;
}

base::Status Store::compact() {
  auto loose = LooseObjects(root_);
  if (!loose) return std::unexpected(loose.error());
  auto listed = root_.ReadDir(kPackFolder);
  if (!listed && listed.error().sys != ENOENT) return std::unexpected(listed.error());
  const std::vector<platform::DirEntry> packs =
      listed ? std::move(*listed) : std::vector<platform::DirEntry>{};

  // One new pack of every object, reachable or not: nothing is lost.
  git_packbuilder* raw = nullptr;
  if (int rc = git_packbuilder_new(&raw, repo_.get()); rc < 0) return FailGit(rc, "new pack");
  PackBuilder builder(raw);
  auto odb = gitObjects();
  if (!odb) return std::unexpected(odb.error());
  if (int rc = git_odb_foreach(odb->get(), Insert, builder.get()); rc < 0) {
    return FailGit(rc, "collect objects");
  }
  const std::string pack_folder = root_.path() + "/" + kPackFolder;
  if (int rc = git_packbuilder_write(builder.get(), pack_folder.c_str(), 0400, nullptr, nullptr);
      rc < 0) {
    return FailGit(rc, "write pack");
  }
  const std::string kept = std::string("pack-") + git_packbuilder_name(builder.get()) + ".";

  // The new pack holds everything the old packs and the loose objects held. Indexes go first,
  // so that no reader meets a pack without its index.
  for (std::string_view suffix : {".idx", ""}) {
    for (const platform::DirEntry& e : packs) {
      if (!e.name.starts_with("pack-") || e.name.starts_with(kept)) continue;
      if (e.name.ends_with(".idx") != (suffix == ".idx")) continue;
      if (auto s = root_.Remove(std::string(kPackFolder) + "/" + e.name); !s) return s;
    }
  }
  for (const git_oid& id : *loose) {
    const std::string hex = OidHex(id);
    const std::string fan = std::string(kObjectsFolder) + "/" + hex.substr(0, 2);
    if (auto s = root_.Remove(fan + "/" + hex.substr(2)); !s && s.error().sys != ENOENT) return s;
    // Emptied fan-out folders go too; one still holding objects stays.
    (void)root_.Remove(fan);
  }

  git_refdb* refdb_raw = nullptr;
  if (int rc = git_repository_refdb(&refdb_raw, repo_.get()); rc < 0) {
    return FailGit(rc, "open references");
  }
  Refdb refdb(refdb_raw);
  if (int rc = git_refdb_compress(refdb.get()); rc < 0) return FailGit(rc, "pack references");
  return {};
}

}  // namespace projecthistory
