// The per-project request locks: one exclusive lock per key ("<scope>:<project>"), held by one
// request at a time from the moment it knows the project until it has answered. An entry lives in
// the table only while a request holds it or waits for it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace app {

namespace testing {
struct Access;
}

class ProjectLocks;

// One lock entry.
struct projectLock {
  std::mutex mutex;  // whoever holds it may work on the project
  int64_t refs = 0;  // requests that hold or wait for this entry; guarded by the table's mutex
};

// The release of one held project lock: it runs once, at Unlock or when the guard ends.
class projectUnlock {
 public:
  projectUnlock() = default;
  projectUnlock(projectUnlock&& o) noexcept;
  projectUnlock& operator=(projectUnlock&& o) noexcept;
  projectUnlock(const projectUnlock&) = delete;
  projectUnlock& operator=(const projectUnlock&) = delete;
  ~projectUnlock() { Unlock(); }
  // Releases the lock; later calls do nothing.
  void Unlock();

 private:
  friend class ProjectLocks;
  projectUnlock(ProjectLocks* table, std::map<std::string, projectLock>::iterator at)
      : table_(table), at_(at) {}

  ProjectLocks* table_ = nullptr;  // null once released
  std::map<std::string, projectLock>::iterator at_;
};

// The lock table of the project routes (and of every route that works on one project).
class ProjectLocks {
 public:
  // Blocks until the caller holds the key `scope` ":" `project` (nothing trimmed).
  projectUnlock Lock(std::string_view scope, std::string_view project);

 private:
  friend class projectUnlock;
  friend struct testing::Access;
  using Table = std::map<std::string, projectLock>;
  void Release(Table::iterator at);

  // Guards the table and every entry's refs; never held while waiting for an entry's mutex.
  std::mutex projectMu_;
  Table projectLocks_;  // guarded by projectMu_
};

// Blocks until the request holds the project key `scope`:`project` in `locks`; the result releases
// it once, at the latest when it ends.
projectUnlock lockProject(ProjectLocks& locks, std::string_view scope, std::string_view project);

}  // namespace app
