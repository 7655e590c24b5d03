// The project identities of collaboration versions, remembered per history folder.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/error.h"

namespace projecthistory {

// Collaboration version to the project identity its shared source names; at most 64 versions,
// the oldest inserted dropped first. Shared by every store of one folder in the process.
struct collaborationScopeCache {
  // The project identity of `bytes`, the shared source of `version` (collaboration.cpp): the
  // bytes must have the version's digest; a version seen before is answered without decoding.
  base::Result<std::string> sourceID(std::string_view version, std::string_view bytes);
  // Records that version `version` names project `id`, as a save that checked it knows.
  void remember(std::string_view version, std::string_view id);

  std::mutex mu;                                     // guards the two fields below
  std::unordered_map<std::string, std::string> ids;  // version to project identity
  std::deque<std::string> versions;                  // insertion order, oldest first
};

}  // namespace projecthistory
