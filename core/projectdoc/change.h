// Change records: one edit of a project document at a change path, and their JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/value.h"

namespace projectdoc {

struct Change {
  projectdoc::Path Path;                   // where the change applies
  bool BeforeExists = false;               // the path existed before
  json::Value Before;                      // meaningful only when BeforeExists
  bool AfterExists = false;                // the path exists after; false is a removal
  json::Value After;                       // meaningful only when AfterExists
  std::optional<std::string> AfterAnchor;  // an inserted element goes after this id
  bool AnchorSet = false;                  // an anchor is carried; without text: at the start

  // The compact, HTML-escaped JSON object with sorted members.
  std::string MarshalJSON() const;
  // Reads the JSON object; numbers inside "before" and "after" become doubles.
  base::Status UnmarshalJSON(std::string_view text);
  // The record as a JSON tree (what MarshalJSON writes).
  json::Value ToValue() const;
  // Reads an already parsed record, as UnmarshalJSON does.
  static base::Result<Change> FromValue(const json::Value& v);
};

// Reads a JSON array of change records.
base::Result<std::vector<Change>> UnmarshalChanges(std::string_view text);

}  // namespace projectdoc
