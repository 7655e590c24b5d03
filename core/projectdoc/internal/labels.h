// Change labels: the readable Italian label path of a change path, with the names the engineer
// gave to machines, pages, widgets and variables, and readable values.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/projectdoc/value.h"

namespace projectdoc {

namespace detail {
class LabelDoc;
}

// Labels of many changes between the same two documents: what one label finds in them (values
// at paths, elements by id, the path of an id, the variables of a configuration) serves the
// next. The documents must stay unchanged while it is used.
class ChangeLabels {
 public:
  ChangeLabels(const json::Value& before, const json::Value& after);
  ~ChangeLabels();
  // humanChangePath with the after document as primary when `afterPrimary`, else the before.
  std::string Path(std::span<const std::string> path, bool afterPrimary);
  // humanChangeValue in the after document when `inAfter`, else in the before one.
  json::Value Value(bool inAfter, std::span<const std::string> path, const json::Value& value);

 private:
  std::unique_ptr<detail::LabelDoc> before_, after_;
};

// The labels of the path joined by " / "; `primary` is the document where the path exists.
std::string humanChangePath(std::span<const std::string> path, const json::Value& primary,
                            const json::Value& secondary);
// The value to show: a variable's label for a reference, a layout value's label, or `value`.
json::Value humanChangeValue(const json::Value& doc, std::span<const std::string> path,
                             const json::Value& value);
// The label of the element at `path`: its name, or its kind and position.
std::string changeEntityLabel(const json::Value& primary, const json::Value& secondary,
                              std::span<const std::string> path);
// The label of a variable reference in the machine configuration of `path`, or "".
std::string changeParameterLabel(const json::Value& doc, std::span<const std::string> path,
                                 std::string_view ref);
// The machine configuration that `path` points into (the document itself outside machines).
Maybe changeConfiguration(const json::Value& doc, std::span<const std::string> path);
// The path of an object with this "id" (not the root), or nullopt.
std::optional<Path> findChangeEntity(const json::Value& doc, std::string_view id);
// "backgroundColor" as "Background Color".
std::string humanChangeKey(std::string_view name);

// True when the text holds a UUID's text form (8-4-4-4-12 hexadecimal digits).
bool IdentifierLike(std::string_view s);
// The member's string value trimmed of blanks, or "" for anything else.
std::string MemberText(const json::Value* v, std::string_view key);

}  // namespace projectdoc
