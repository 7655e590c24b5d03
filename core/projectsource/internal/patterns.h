// The patterns of the project source model (RE2 syntax, whole-text matches), compiled once when
// the program starts and then only read, so any number of checks may match at once.
#pragma once

#include <string_view>

#include "core/base/pattern.h"

namespace projectsource {

struct Patterns {
  // Project, catalog entry and runtime identifiers.
  const RE2& identifier = base::MustCompile(R"re(^[A-Za-z0-9][A-Za-z0-9_.-]{0,119}$)re");
  // Keys of recipes, alarms and other resources.
  const RE2& resource_key = base::MustCompile(R"re(^[a-z][A-Za-z0-9._-]*$)re");
  // Codes of custom permissions.
  const RE2& permission_code = base::MustCompile(R"re(^[a-z][a-z0-9._-]*$)re");
  // Language codes ("it", "it-IT").
  const RE2& locale = base::MustCompile(R"re(^[a-z]{2,3}(?:-[A-Z]{2})?$)re");
  // Colours of synoptic views ("#1a2B3c").
  const RE2& colour = base::MustCompile(R"re(^#[0-9a-fA-F]{6}$)re");
};

// The shared patterns.
const Patterns& SharedPatterns();
// True when the whole of `text` matches `pattern`.
bool Matches(const RE2& pattern, std::string_view text);

}  // namespace projectsource
