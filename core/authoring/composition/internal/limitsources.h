// The check of write-limit sources through the runtime references they select: every dependency
// has a numeric signal, list cases are numeric, no reference is reached again through its own
// cases and no case lies more than eight levels below a bound.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/authoring/engine/texthash.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

class limitSourceCheck {
 public:
  using byID = std::unordered_map<std::string, json::Value, TextHash, std::equal_to<>>;
  // `references` and `signals` by id. Without `memoise` every revisit walks again (the plain walk,
  // kept for tests).
  limitSourceCheck(const byID& references, const byID& signals, bool memoise = true)
      : references_(references), signals_(signals), memoise_(memoise) {}

  // Checks one bound with nothing in progress, at depth 0.
  base::Status check(const json::Value& source);

 private:
  // The levels below `source` that its check reached, or its failure.
  base::Result<int> walk(const json::Value& source, int depth);

  const byID& references_;
  const byID& signals_;
  bool memoise_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> inProgress_;
  // Finished references and the levels below them that their check reached.
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> heights_;
};

}  // namespace authoring
