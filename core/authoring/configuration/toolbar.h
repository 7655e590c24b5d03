// Toolbar items of a machine configuration: the kinds of quick button, where each one's target
// lives, the rule by which that target exists and the target each one opens. The configuration
// check refuses an item whose target is missing or opened twice; the clean-up of merged projects
// drops such items by the same rules.
#pragma once

#include <string>
#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"
#include "core/json/value.h"

namespace authoring {

// One kind of toolbar item.
struct ToolbarKind {
  std::string_view kind;        // the item's "kind"
  std::string_view target;      // the member that names its target
  std::string_view collection;  // the configuration's list that holds it; "" for standard
                                // screens, which are never looked up
};

// The kind named `kind`, or nullptr for a kind outside the table.
const ToolbarKind* FindToolbarKind(std::string_view kind);

// The target that `item` opens, as a text that two items share exactly when they open the same
// one: the kind, then, for a kind of the table, its target id and, for "page", its tab, joined by
// ":" (a member that is absent or no text reads as ""). A toolbar holds each at most once.
std::string ToolbarTargetKey(const json::Value& item);

// Where a toolbar item leads.
enum class ToolbarTarget {
  kFound,          // a standard screen, or a target (and tab) that exists
  kUnknownTarget,  // a kind outside the table, or no element of its list carries the target id
  kUnknownTab,     // a "page" item whose non-empty "tabId" names none of the found page's "tabs"
};

// Where `item` (anything but an object reads as an empty one) leads. `find(collection, id)` gives
// the first object of the configuration's list `collection` whose "id" is `id` (an id that is no
// text reading as ""), or nullptr.
template <class Find>
ToolbarTarget ToolbarTargetOf(const json::Value& item, Find&& find) {
  const ToolbarKind* kind = FindToolbarKind(json::TextMember(item, "kind"));
  if (kind == nullptr) return ToolbarTarget::kUnknownTarget;
  if (kind->collection.empty()) return ToolbarTarget::kFound;
  const json::Value* target = find(kind->collection, json::TextMember(item, kind->target));
  if (target == nullptr) return ToolbarTarget::kUnknownTarget;
  const json::Value* tab = json::StringMember(&item, "tabId");
  if (kind->kind != "page" || tab == nullptr || tab->Str().empty()) return ToolbarTarget::kFound;
  return firstWithID(json::NonNullMember(target, "tabs"), tab->Str()) != nullptr
             ? ToolbarTarget::kFound
             : ToolbarTarget::kUnknownTab;
}

// ToolbarTargetOf over one configuration, each list indexed on its first lookup. The
// configuration's lists must outlive it unchanged.
class ToolbarTargets {
 public:
  explicit ToolbarTargets(const json::Value& configuration) : lists_(configuration) {}
  ToolbarTarget Of(const json::Value& item);

 private:
  ListsByID lists_;
};

}  // namespace authoring
