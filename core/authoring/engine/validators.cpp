/*
 * Implements the shared rules. Each returns an empty Status on success, or a failure at the given
 * path for the first problem found.
 */
#include "core/authoring/engine/validators.h"

#include <string>
#include <unordered_map>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/textset.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/machineexpr/analyze.h"
#include "core/opcua/scalar.h"

namespace authoring {

namespace {

constexpr char kRangeOrder[] = "Minimum must be lower than maximum";

base::Status orderedRange(double minimum, double maximum, const pathView& path, bool strict) {
  // Equal bounds pass only when not strict: 5 and 5 pass, but fail when strict.
  if (minimum > maximum || (strict && minimum == maximum)) return path.fail(kRangeOrder);
  return {};
}

}  // namespace

std::optional<double> constantValue(const json::Value* source) {
  std::string_view mode = json::TextMember(source, "mode");
  // numeric reads JSON numbers only, so "value":"3" yields nothing and the source is left
  // unchecked.
  if (mode == "constant") return numeric(json::NonNullMember(source, "value"));
  if (mode == "expression") {
    return machineexpr::ConstantNumber(json::TextMember(source, "expression"));
  }
  return std::nullopt;
}

base::Status exclusiveNumericStep(const json::Value* object, const pathView& path) {
  const json::Value* source = json::NonNullMember(object, "stepSource");
  // Having both is an error even when the dynamic source holds no constant.
  if (json::NonNullMember(object, "step") != nullptr && source != nullptr) {
    return failAt(path, {"stepSource"}, "Choose one literal or dynamic step");
  }
  // A step that does not fold, such as "$s", passes; only a known constant of zero or less fails.
  if (std::optional<double> step = constantValue(source); step && *step <= 0) {
    return failAt(path, {"stepSource"}, "Dynamic step must be positive");
  }
  return {};
}

base::Status checkRange(const json::Value* minimum, const json::Value* maximum,
                        const pathView& path, bool strict) {
  std::optional<double> low = numeric(minimum), high = numeric(maximum);
  if (!low || !high) return {};
  return orderedRange(*low, *high, path, strict);
}

base::Status constantRange(const json::Value* minimum, const json::Value* maximum,
                           const pathView& path, bool strict) {
  std::optional<double> low = constantValue(minimum), high = constantValue(maximum);
  if (!low || !high) return {};
  return orderedRange(*low, *high, path, strict);
}

base::Status unique(const json::Value* list, std::string_view key, const pathView& path) {
  const json::Array& items = listOf(list);
  if (items.size() < 2) return {};
  // `seen` keeps views into `list`, which outlives it.
  textSet seen(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // A missing or non-text id reads as empty, so {} and {"id":5} count as duplicates of "".
    std::string_view text = json::TextOf(items[i].Find(key));
    if (!seen.insert(text)) {
      return failAt(path, {static_cast<int64_t>(i), std::string(key)},
                    "Duplicate " + std::string(key) + ": " + std::string(text));
    }
  }
  return {};
}

bool validInternalInitial(const json::Value& value, std::string_view dataType) {
  return opcua::ProjectScalarMatches(value, dataType);
}

base::Status arrayIssues(const json::Value* groups, const json::Value* entries,
                         const pathView& path) {
  const json::Array& groupList = listOf(groups);
  std::unordered_map<std::string, int64_t> slots;
  const json::Array& items = listOf(entries);
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value* entry = &items[i];
    std::string_view g = json::TextMember(entry, "groupId");
    std::optional<double> index = numeric(json::NonNullMember(entry, "index"));
    // An entry without an index is skipped when it names no group or there are no groups. With a
    // group name and groups present, it fails as missingGroup.
    if (!index && (g.empty() || groupList.empty())) continue;
    const json::Value* group = nullptr;
    for (const json::Value& candidate : groupList) {
      if (json::TextMember(&candidate, "id") == g) {
        group = &candidate;
        break;
      }
    }
    const auto at = static_cast<int64_t>(i);
    if (group == nullptr || !index) return failAt(path, {at, "index"}, "missingGroup");
    double first = numberMember(group, "firstIndex").value_or(0);
    double capacity = numberMember(group, "capacity").value_or(0);
    // Valid slots run from firstIndex up to, but not including, firstIndex + capacity: first 1
    // with capacity 3 allows 1, 2 and 3.
    if (*index < first || *index >= first + capacity) {
      return failAt(path, {at, "index"}, "outOfBounds");
    }
    // FormatDouble makes 2 and 2.0 the same key, so they clash.
    std::string slot = std::string(g) + ":" + json::FormatDouble(*index);
    auto [it, fresh] = slots.emplace(std::move(slot), at);
    // Points at the entry that first took the slot, not at the later one.
    if (!fresh) return failAt(path, {it->second, "index"}, "duplicateIndex");
  }
  return {};
}

}  // namespace authoring
