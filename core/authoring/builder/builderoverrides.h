// Instance overrides: the changes a component instance makes to the look and the bindings of the
// widgets its definition brings, never to what they are (their identity and structure).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Most property keys of one override.
inline constexpr size_t kMaxOverrideProperties = 256;

// The segments of an override property key: ["inputBindings", binding name] for a key that
// begins with "inputBindings.", else the key split at its dots. Refused segments (identity,
// structure, prototype names) and first segments outside the overridable properties fail.
base::Result<std::vector<std::string>> builderOverridePath(std::string_view key);

// The value at `segments` below `value` (object members, in-bounds array indexes), or nullptr.
const json::Value* overrideRead(const json::Value& value, const std::vector<std::string>& segments);

// Writes the property override `property` ({"value": v} or {"unset": true}) at `segments` below
// `value`, in place: objects are made on the way, arrays are never resized.
base::Status overrideWrite(json::Value& value, const std::vector<std::string>& segments,
                           const json::Value& property);

// What an override must leave unchanged: ids, kinds, the component, custom variables, the ids and
// signals of fields and the identity of every child widget.
json::Value builderOverrideIdentity(const json::Value& widget);

// A new widget: `widget` with the instance override `override` applied and normalised by the
// widget schema. `widget` never changes.
base::Result<json::Value> applyBuilderOverride(const json::Value& widget,
                                               const json::Value& override);

// The overrides of one component instance while the widgets of its expanded root are walked. Walks
// that report Issues keep in `path` where the overrides sit in the document; others leave it empty.
struct overrideScope {
  std::string instanceID;                   // the id of the instance widget
  std::string rootID;                       // the definition's root id, as the definition writes it
  const json::Value* overrides = nullptr;   // the instance's component.overrides, or nullptr
  std::set<std::string, std::less<>> used;  // the keys applied so far
  Segments path;

  // The override of the widget whose (composed) id is `id`, with its key: the instance itself
  // answers to the root's id, a descendant to its id below the instance. Nullptr when none.
  const json::Value* find(std::string_view id, std::string_view& key) const;
  // The first override key that no widget used, once the walk is over.
  std::optional<std::string_view> unused() const;
};

}  // namespace authoring
