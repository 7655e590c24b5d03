// The draft entry of the authoring compiler: the door for everything the editor saves. A draft
// comes back compiled, or normalised with its missing-variable diagnostics in the order the checks
// met them; any other fault is the error.
#pragma once

#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace authoring {

// The answer to a draft: the compiled document and no diagnostic, or the normalised draft and
// its diagnostics.
struct DraftResult {
  json::Value Config;              // "config"
  std::vector<Issue> Diagnostics;  // "diagnostics": a list, never null

  // {"config": ..., "diagnostics": [...]}.
  void Write(json::Writer& w) const;
};

// Compiles or validates a machine-module draft with the project's builder component library and
// icons (lists, as ParseIconLibrary returns the icons), on the shared contract or on `c`. The
// inputs are never changed.
base::Result<DraftResult> ParseDraftWithResources(const json::Value& document,
                                                  const json::Value& library,
                                                  const json::Value& icons);
base::Result<DraftResult> ParseDraftWithResources(const contract& c, const json::Value& document,
                                                  const json::Value& library,
                                                  const json::Value& icons);

}  // namespace authoring
