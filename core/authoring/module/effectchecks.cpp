/*
 * Small effect checks. Each reads its JSON value through member readers that let missing or
 * mistyped members fall through as empty, null or absent. Each tests one rule and returns the
 * first failure as an Issue at the path, plus the member to blame. Shared helpers cap member
 * counts, analyze machine expressions and report the first error of a text parser.
 */
#include "core/authoring/module/effectchecks.h"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/engine/widgets.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/machineexpr/analyze.h"
#include "core/numeric/format.h"
#include "core/numeric/scaling.h"

namespace authoring::effectchecks {

namespace {

// Most property references and indexed operands of one source.
constexpr size_t kMaxOperands = 64;
// Most member metadata overrides of one variable.
constexpr size_t kMaxMemberOverrides = 10000;
// Largest magnitude of a project icon coordinate.
constexpr double kMaxIconCoordinate = 1024;

// Only objects are counted, so null, arrays and scalars never exceed the limit. With a limit of
// 64, an object of 65 members fails.
bool moreMembersThan(const json::Value* v, size_t limit) {
  return v != nullptr && v->IsObject() && v->Obj().size() > limit;
}

base::Status expression(const json::Value* v, const pathView& path, std::string_view type) {
  // The text is analyzed against the expected result type, and the analyzer's message becomes the
  // Issue as it is.
  machineexpr::Analysis a = machineexpr::Analyze(json::TextOf(v), type);
  if (a.ok()) return {};
  return path.fail(a.Error->message);
}

// The first failure of a parser of the value's text, as an Issue at the value.
template <class Parser>
base::Status parsedText(const json::Value* v, const pathView& path, Parser parse) {
  auto r = parse(json::TextOf(v));
  if (r) return {};
  return path.fail(r.error().message);
}

}  // namespace

base::Status booleanExpression(const json::Value* v, const pathView& path) {
  return expression(v, path, machineexpr::kBoolean);
}

base::Status numericExpression(const json::Value* v, const pathView& path) {
  return expression(v, path, machineexpr::kNumber);
}

base::Status builderPropertyCount(const json::Value* v, const pathView& path) {
  if (moreMembersThan(v, kMaxOperands)) return path.fail("Too many property references");
  return {};
}

base::Status builderQueryRange(const json::Value* v, const pathView& path) {
  // A missing bound reads as 0. So minWidth 5 with no maxWidth fails (5 > 0), while a minWidth of
  // -1 with no maxWidth passes.
  if (numberMember(v, "minWidth").value_or(0) > numberMember(v, "maxWidth").value_or(0)) {
    return failAt(path, {"minWidth"}, "Range minimum must not exceed maximum");
  }
  return {};
}

base::Status builderVisualContent(const json::Value* v, const pathView& path) {
  // Only "function" values that have non-null children are checked.
  if (json::TextMember(v, "kind") != "function" || json::NonNullMember(v, "children") == nullptr) {
    return {};
  }
  if (json::TextMember(objectMember(v, "block"), "template") != "button") {
    return failAt(path, {"children"}, "Only buttons can contain visual content");
  }
  const json::Array& children = listMember(v, "children");
  for (size_t i = 0; i < children.size(); ++i) {
    // The first child that builderVisual rejects is reported, at its index.
    if (!builderVisual(children[i])) {
      return failAt(path, {"children", static_cast<int64_t>(i)},
                    "Button content only supports text, icons, images and visual containers");
    }
  }
  return {};
}

base::Status canonicalCommandLimit(const json::Value* v, const pathView& path) {
  const json::Value *minimum = json::NonNullMember(v, "minimum"),
                    *maximum = json::NonNullMember(v, "maximum"),
                    *step = json::NonNullMember(v, "step");
  // Null members count as absent, so {"minimum": null} still fails.
  if (minimum == nullptr && maximum == nullptr && step == nullptr) {
    return path.fail("A canonical command limit requires at least one bound");
  }
  if (auto s = constantRange(minimum, maximum, {path, {"maximum"}}, false); !s) return s;
  // A step that is not a constant is not checked here. A constant step of 0 or less fails.
  if (std::optional<double> d = constantValue(step); d && *d <= 0) {
    return failAt(path, {"step"}, "Command step must be positive");
  }
  return {};
}

base::Status chartLiveSource(const json::Value* v, const pathView& path) {
  if (json::TextMember(v, "mode") == "constant") {
    return path.fail("Live chart series require a variable source");
  }
  return {};
}

base::Status customPermissions(const json::Value* v, const pathView& path) {
  // Duplicate codes are reported before any prefix problem.
  if (auto s = unique(v, "code", path); !s) return s;
  const json::Array& permissions = listOf(v);
  for (size_t i = 0; i < permissions.size(); ++i) {
    // A missing code reads as empty and fails the prefix test.
    if (!json::TextMember(&permissions[i], "code").starts_with("custom.")) {
      return failAt(path, {static_cast<int64_t>(i), "code"},
                    "Custom permission must start with custom.");
    }
  }
  return {};
}

base::Status defineField(const json::Value* v, const pathView& path) {
  return checkRange(json::NonNullMember(v, "min"), json::NonNullMember(v, "max"), {path, {"max"}},
                    false);
}

base::Status guardedCommandCatalog(const json::Value* v, const pathView& path) {
  return unique(json::NonNullMember(v, "commands"), "commandId", {path, {"commands"}});
}

base::Status historyDuration(const json::Value* v, const pathView& path) {
  std::string_view unit = json::TextMember(v, "unit");
  // Ten years of 365 days in each unit.
  double limit = unit == "minutes" ? 5256000 : unit == "hours" ? 87600 : unit == "days" ? 3650 : 0;
  // A missing value reads as 0 and passes.
  if (limit > 0 && numberMember(v, "value").value_or(0) > limit) {
    return failAt(path, {"value"}, "Duration exceeds the 10 year limit");
  }
  return {};
}

base::Status hmiParameter(const json::Value* v, const pathView& path) {
  const json::Value *lower = json::NonNullMember(v, "min"), *upper = json::NonNullMember(v, "max");
  // A constant-mode minimum or maximum object overrides the plain min or max. In any other mode
  // the plain bound stays.
  if (const json::Value* m = objectMember(v, "minimum");
      json::TextMember(m, "mode") == "constant") {
    lower = json::NonNullMember(m, "value");
  }
  if (const json::Value* m = objectMember(v, "maximum");
      json::TextMember(m, "mode") == "constant") {
    upper = json::NonNullMember(m, "value");
  }
  return checkRange(lower, upper, {path, {"max"}}, false);
}

base::Status indexedMemberPath(const json::Value* v, const pathView& path) {
  // The qualified name calls the authoring predicate, not this check of the same name.
  if (!authoring::indexedMemberPath(json::TextOf(v))) {
    return path.fail("Indexed reference requires a canonical scalar member path");
  }
  return {};
}

base::Status indexedOperandCount(const json::Value* v, const pathView& path) {
  if (moreMembersThan(v, kMaxOperands)) return path.fail("Too many indexed expression operands");
  return {};
}

base::Status indexedPathMember(const json::Value* v, const pathView& path) {
  std::string_view name = json::TextOf(v);
  // Exactly one canonical segment is accepted. "a.b", "a[0]" and "" all fail.
  if (name.empty() || !authoring::indexedMemberPath(name) ||
      name.find_first_of(".[]") != std::string_view::npos) {
    return path.fail("Nested reference member must be one canonical name");
  }
  return {};
}

base::Status machineOptions(const json::Value* v, const pathView& path) {
  const json::Value *technical = objectMember(v, "technical"), *hmi = objectMember(v, "hmi");
  // The cross-check needs both sections. If either one is missing, nothing is checked.
  if (technical == nullptr || hmi == nullptr) return {};
  std::unordered_set<std::string_view> axes;
  // Axis ids are collected from every group, so a manual may name an axis from any group.
  for (const json::Value& group : listMember(technical, "groups")) {
    for (const json::Value& axis : listMember(&group, "axes"))
      axes.insert(json::TextMember(&axis, "id"));
  }
  const json::Array& manuals = listMember(hmi, "manuals");
  for (size_t i = 0; i < manuals.size(); ++i) {
    if (!axes.contains(json::TextMember(&manuals[i], "axisId"))) {
      return failAt(path, {"hmi", "manuals", static_cast<int64_t>(i), "axisId"},
                    "Unknown technical axis");
    }
  }
  return {};
}

base::Status machinePageHeight(const json::Value* v, const pathView& path) {
  // A value that is not an object has no unit and passes.
  if (json::TextMember(asObject(v), "unit") == "fr") {
    return path.fail("Page height cannot use a grid fraction");
  }
  return {};
}

base::Status numericFormat(const json::Value* v, const pathView& path) {
  return parsedText(v, path, numeric::ParseFormat);
}

base::Status numericScaling(const json::Value* v, const pathView& path) {
  return parsedText(v, path, numeric::ParseScaling);
}

base::Status projectIconCoordinate(const json::Value* v, const pathView& path) {
  // One optional sign, then decimal text read by the shared reader: a value too small for a
  // double reads as zero, one too large fails.
  std::string_view text = json::TextOf(v);
  // A single leading "+" is stripped, so "+5" is read as "5". "+-5" is passed on whole.
  if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
  base::Result<double> d = json::ParseDecimal(text);
  // The bound is inclusive: 1024 passes and 1024.5 fails.
  if (!d || !std::isfinite(*d) || std::fabs(*d) > kMaxIconCoordinate) {
    return path.fail("Icon coordinate is outside bounds");
  }
  return {};
}

base::Status projectIconLibrary(const json::Value* v, const pathView& path) {
  std::unordered_set<std::string_view> ids;
  const json::Array& icons = listOf(v);
  for (size_t i = 0; i < icons.size(); ++i) {
    // The first repeated id is reported at its index. Icons with no id all read as empty and
    // collide with each other.
    if (!ids.insert(json::TextMember(&icons[i], "id")).second) {
      return failAt(path, {static_cast<int64_t>(i), "id"}, "Duplicate project icon");
    }
  }
  return {};
}

base::Status technicalProfile(const json::Value* v, const pathView& path) {
  // Group ids are checked first. Then axis ids must be unique across all groups: an axis "x" in
  // group 0 and another "x" in group 1 fails at groups[1].axes[j].id.
  if (auto s = unique(json::NonNullMember(v, "groups"), "id", {path, {"groups"}}); !s) return s;
  std::unordered_set<std::string_view> ids;
  const json::Array& groups = listMember(v, "groups");
  for (size_t i = 0; i < groups.size(); ++i) {
    const json::Array& axes = listMember(&groups[i], "axes");
    for (size_t j = 0; j < axes.size(); ++j) {
      if (!ids.insert(json::TextMember(&axes[j], "id")).second) {
        return failAt(path,
                      {"groups", static_cast<int64_t>(i), "axes", static_cast<int64_t>(j), "id"},
                      "Technical axis ids must be unique");
      }
    }
  }
  return {};
}

base::Status typedCatalogAppearance(const json::Value* v, const pathView& path) {
  // A value that is not an object has no members to check.
  if (asObject(v) == nullptr) return {};
  for (const json::Member& m : v->Obj()) {
    // Icon and image may use a source. Any other member whose object value is in "source" mode
    // fails, named by its key.
    if (m.Key() == "icon" || m.Key() == "image") continue;
    if (m.value.IsObject() && json::TextMember(&m.value, "mode") == "source") {
      return failAt(path, {std::string(m.Key())},
                    "Typed catalog sources are supported only for icon and image appearances");
    }
  }
  return {};
}

base::Status valueListRow(const json::Value* v, const pathView& path) {
  const json::Value* match = objectMember(v, "match");
  // Only range matches carry bounds to compare.
  if (json::TextMember(match, "type") != "range") return {};
  return checkRange(json::NonNullMember(match, "minimum"), json::NonNullMember(match, "maximum"),
                    {path, {"match", "maximum"}}, false);
}

base::Status variableMemberMetadata(const json::Value* v, const pathView& path) {
  // The step rule runs before the range, so a step problem is reported first.
  if (auto s = exclusiveNumericStep(v, path); !s) return s;
  return constantRange(json::NonNullMember(v, "minimum"), json::NonNullMember(v, "maximum"),
                       {path, {"maximum"}}, false);
}

base::Status variableMemberMetadataPath(const json::Value* v, const pathView& path) {
  if (!isMemberMetadataPath(json::TextOf(v))) {
    return path.fail("Member metadata requires a canonical non-prototypal member path");
  }
  return {};
}

base::Status variableMemberMetadataRecord(const json::Value* v, const pathView& path) {
  if (moreMembersThan(v, kMaxMemberOverrides)) {
    return path.fail("Too many member metadata overrides");
  }
  return {};
}

}  // namespace authoring::effectchecks
