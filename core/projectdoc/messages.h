// Change messages: the Italian lines that word the difference between two project versions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/change.h"

namespace projectdoc {

// One line per change (toolbar changes that only follow a page or tab change get none), then
// one line for every change of the compiler settings; the failure of Diff.
base::Result<std::vector<std::string>> ChangeMessages(const json::Value& before,
                                                      const json::Value& after);
// The short text of a value ("Si", 12, "\"testo\"", "(vuoto)"), or nullopt when not simple.
std::optional<std::string> simpleValue(const json::Value& v);
// "id version" of the document's compiler, or "Non impostato".
std::string compilerName(const json::Value& doc);
// True when the change is a toolbar change that only follows a page or tab change of the diff.
bool derivedPageChange(std::span<const Change> changes, const json::Value& before,
                       const json::Value& after, const Change& change);
// The toolbar order change follows the page order change `pages` of the same container.
bool derivedPageOrder(const Change& pages, const Change& change, const json::Value& before,
                      const json::Value& after, std::span<const std::string> container);

}  // namespace projectdoc
