/*
 * Implements the keyed lock table. Lock counts the caller into the entry while holding the table
 * mutex, then waits on the entry's own mutex outside it. The returned guard calls Release, which
 * unlocks the entry and erases it once no request holds or waits for it.
 */
#include "app/services/projects/project_locks.h"

#include <utility>

namespace app {

projectUnlock::projectUnlock(projectUnlock&& o) noexcept
    : table_(std::exchange(o.table_, nullptr)), at_(o.at_) {}

projectUnlock& projectUnlock::operator=(projectUnlock&& o) noexcept {
  if (this != &o) {
    // The lock this guard already holds is released before it takes over the other guard's lock.
    Unlock();
    table_ = std::exchange(o.table_, nullptr);
    at_ = o.at_;
  }
  return *this;
}

void projectUnlock::Unlock() {
  if (ProjectLocks* table = std::exchange(table_, nullptr)) table->Release(at_);
}

projectUnlock ProjectLocks::Lock(std::string_view scope, std::string_view project) {
  std::string key;
  key.reserve(scope.size() + 1 + project.size());
  key.append(scope).append(":").append(project);
  Table::iterator at;
  {
    std::lock_guard lock(projectMu_);
    at = projectLocks_.try_emplace(std::move(key)).first;
    // Counted before waiting, so that the entry outlives every waiter.
    ++at->second.refs;
  }
  at->second.mutex.lock();
  return projectUnlock(this, at);
}

void ProjectLocks::Release(Table::iterator at) {
  at->second.mutex.unlock();
  std::lock_guard lock(projectMu_);
  if (--at->second.refs == 0) projectLocks_.erase(at);
}

projectUnlock lockProject(ProjectLocks& locks, std::string_view scope, std::string_view project) {
  return locks.Lock(scope, project);
}

}  // namespace app
