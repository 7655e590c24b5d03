/*
 * Chooses the code for an effect by its exact name. Preprocess names are matched inline.
 * Refinement names are looked up in a process-wide table that registerRefinement fills, and
 * "manual-command-mode" is answered before that lookup. A check that passes returns a copy of its
 * input, while the two rewrites build new values.
 */
#include "core/authoring/engine/effects.h"

#include <unordered_map>

#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/widgets.h"
#include "core/base/text.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The refinement effects by name, as the stages registered them. "manual-command-mode", the one
// transform, is handled beside the table.
std::unordered_map<std::string_view, refinement>& refinements() {
  // A function-local static, so the table exists before the first registration whatever the order
  // of static initialisers. Keys are string_views, so every registered name must outlive the
  // table.
  static std::unordered_map<std::string_view, refinement> table;
  return table;
}

// An absent member (nullptr) becomes a default-constructed json::Value instead of a failure.
json::Value unchanged(const json::Value* v) { return v != nullptr ? *v : json::Value(); }

// A linearization's shared "decimals" becomes the default of its two axes.
json::Value linearizationDecimals(const json::Value* v) {
  // Any value asObject does not take as an object, an absent one included, is returned as it came.
  if (asObject(v) == nullptr) return unchanged(v);
  json::Value out = json::Value::NewObject(v->Obj().size() + 1);
  for (const json::Member& m : v->Obj()) {
    // Every member but "decimals" is copied, so the shared value never reaches the inner object
    // node.
    if (m.Key() != "decimals") out.Obj().Set(m.key, m.value);
  }
  const json::Value* decimals = v->Find("decimals");
  if (decimals != nullptr && decimals->IsNumber()) {
    for (const char* axis : {"xDecimals", "yDecimals"}) {
      // An axis that is set and not null keeps its own value. For example
      // {"decimals":2,"yDecimals":4} becomes {"xDecimals":2,"yDecimals":4}.
      if (json::NonNullMember(&out, axis) == nullptr) out.Obj().Set(axis, *decimals);
    }
  }
  return out;
}

}  // namespace

void registerRefinement(std::string_view effect, refinement run) {
  // Registering a name again replaces the earlier function.
  refinements().insert_or_assign(effect, run);
}

base::Result<json::Value> preprocess(std::string_view effect, const json::Value* value) {
  if (effect == "bounded-widget-tree") {
    // The widget check only approves or rejects: its failure is passed on unchanged, and the value
    // itself is never rewritten.
    if (auto s = boundedWidgetTree(value); !s) return std::unexpected(s.error());
    return unchanged(value);
  }
  if (effect == "linearization-decimals") return linearizationDecimals(value);
  return base::Fail("unported authoring preprocess " + base::Quote(effect));
}

base::Result<json::Value> refineWithContext(std::string_view effect, const json::Value* value,
                                            const pathView& path, validationContext* context,
                                            const contract* parsing) {
  if (effect == "manual-command-mode") {
    // Only the exact text "toggle" is kept; any other text, such as "x", becomes "hold".
    return json::Value::String(json::TextOf(value) == "toggle" ? "toggle" : "hold");
  }
  const auto& table = refinements();
  auto row = table.find(effect);
  // A name that was never registered fails as a plain error, not as an Issue with a path.
  if (row == table.end()) return base::Fail("unported authoring refinement " + base::Quote(effect));
  if (auto s = row->second(value, path, context, parsing); !s) return std::unexpected(s.error());
  // A refinement returns only a status, so on success the parsed value is handed back unchanged.
  return unchanged(value);
}

}  // namespace authoring
