/*
 * Holds the table of toolbar kinds and the lookups over it: the kind of an item, the text key that
 * names what the item opens, and its target through an indexed set of the configuration's lists.
 */
#include "core/authoring/configuration/toolbar.h"

namespace authoring {

namespace {

constexpr ToolbarKind kToolbarKinds[] = {
    {"standard", "target", ""},
    {"page", "pageId", "layoutPages"},
    {"define-page", "pageId", "pages"},
    {"function-page", "pageId", "functionPages"},
    {"manual-page", "pageId", "manualPages"},
    {"synoptic", "synopticId", "synopticAssets"},
};

}  // namespace

const ToolbarKind* FindToolbarKind(std::string_view kind) {
  for (const ToolbarKind& k : kToolbarKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Example: {"kind":"page","pageId":"lp","tabId":"tab"} gives "page:lp:tab"; an unknown kind gives
// its kind text alone.
std::string ToolbarTargetKey(const json::Value& item) {
  std::string key(json::TextMember(&item, "kind"));
  const ToolbarKind* kind = FindToolbarKind(key);
  if (kind == nullptr) return key;
  key.append(":").append(json::TextMember(&item, kind->target));
  if (kind->kind == "page") key.append(":").append(json::TextMember(&item, "tabId"));
  return key;
}

ToolbarTarget ToolbarTargets::Of(const json::Value& item) {
  return ToolbarTargetOf(item, [&](std::string_view collection, std::string_view id) {
    return lists_.find(collection, id);
  });
}

}  // namespace authoring
