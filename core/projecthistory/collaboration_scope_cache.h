// The project identities of collaboration versions, remembered per history folder.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace projecthistory {

// Collaboration version to the project identity its shared source names; at most 64 versions,
// the oldest inserted dropped first. Shared by every store of one folder in the process.
struct collaborationScopeCache {
  std::mutex mu;                                     // guards the two fields below
  std::unordered_map<std::string, std::string> ids;  // version to project identity
  std::deque<std::string> versions;                  // insertion order, oldest first
};

}  // namespace projecthistory
