// authoring::Issue: the one error and diagnostic record of the authoring compiler. A failure that
// is about the document carries an Issue; any other failure (the contract or the program at
// fault) is a plain base::Error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace authoring {

// One step from a value to a child: an object member name or record key, or a list index.
using Segment = std::variant<std::string, int64_t>;
// Steps from the root of a document; empty for the root itself.
using Segments = std::vector<Segment>;

struct Issue {
  Segments Path;           // "path": from the document root to the offending value
  std::string Message;     // "message": what is wrong, in English
  std::string Code;        // "code", left out when empty
  std::string VariableID;  // "variableId", left out when empty

  // "authoring [options configuration 3]: Required": the path's elements between brackets,
  // separated by blanks, then ": " and the message.
  std::string Error() const;
  // The JSON object {"path", "message", "code"?, "variableId"?}, keys in that order.
  void Write(json::Writer& w) const;
  // The same object as a tree.
  json::Value ToJSON() const;
};

// A failure carrying `issue`; its message is issue.Error().
base::Error AsError(Issue issue);
// A failing result carrying an Issue with `path` and `message`.
std::unexpected<base::Error> Fail(Segments path, std::string message);
// The Issue a failure carries, or nullptr for a plain error.
const Issue* IssueOf(const base::Error& e);
// `e` with its Issue placed below `prefix` (the same message, and the same code and variable id
// unless `keepCode` is false); a plain error unchanged.
base::Error PrefixIssue(const base::Error& e, const Segments& prefix, bool keepCode = true);

}  // namespace authoring
