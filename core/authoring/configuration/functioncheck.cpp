// The check of one function block (of a legacy function page, or of a layout function widget),
// a part of the configuration check.
#include <string>
#include <tuple>
#include <unordered_set>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/configuration/internal/listwalk.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/axiscontrolbounds.h"
#include "core/authoring/module/referencechecks.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// These messages are reported at the member under check, such as the pushed "commandSource", a
// "variables" entry or "increment".
constexpr char kWritableBoolean[] = "Button commands require a writable OPC UA Boolean variable";
constexpr char kBooleanLeaf[] = "Button commands require a Boolean catalog leaf";
constexpr char kBooleanSlot[] = "Button Local commands require a Boolean slot";
constexpr char kNumericLeaf[] = "Axis control override requires a numeric catalog leaf";
constexpr char kWritableSetpoint[] = "Axis control setpoint requires a writable catalog leaf";
constexpr char kIncrement[] = "Control increment must be greater than zero";
constexpr char kSeriesCount[] = "Charts support at most 12 historical and live series combined";
constexpr char kDuplicateLogger[] = "Duplicate chart logger";
constexpr char kDuplicateSeries[] = "Duplicate chart series or reference ID";
constexpr char kUnselectedSeries[] = "Chart series options reference an unselected series";

// Most series of one chart, historical and live together.
constexpr size_t kMaxSeries = 12;

using Status = base::Status;

// Only an object source whose mode is "parameter" counts; anything else, including a missing
// source, gives false.
bool ParameterMode(const json::Value* source) {
  return asObject(source) != nullptr && json::TextMember(source, "mode") == "parameter";
}

// The value source check of `block`'s member `member`: without requirement over the expanded
// parameters, then, for a "parameter" source, with requirement over the configuration's own.
Status LegacySource(configurationCheck& check, const json::Value& block, std::string_view member,
                    pathStack& path) {
  // Each early return leaves `member` pushed, so a failure's message carries it; only success pops
  // it and hands the path back as it came, a pattern the other checks here follow too.
  const json::Value* source = json::NonNullMember(&block, member);
  path.push(member);
  if (Status s = NumericSourceIndexed(source, check.expanded(), path, false); !s) return s;
  // Only a parameter source must also name an entry of the configuration's own list; in legacy
  // mode a gauge reference of "levels.1" fails here though the expanded list accepts it.
  if (ParameterMode(source)) {
    if (Status s = NumericSourceIndexed(source, check.own(), path, true); !s) return s;
  }
  path.pop();
  return {};
}

Status ButtonCommand(configurationCheck& check, const json::Value& block, pathStack& path) {
  // A command that is not an object gives an empty mode and no check applies, so a button without
  // a command passes.
  const json::Value* command = objectMember(&block, "commandSource");
  std::string_view mode = json::TextMember(command, "mode");
  path.push("commandSource");
  if (mode == "parameter") {
    std::string_view id = json::TextMember(command, "parameterId");
    // A variable of the expanded list must be a scalar, read-write Boolean; the Boolean array
    // "flags" and the read-only "off" both fail.
    if (const json::Value* variable = check.expanded().find(id)) {
      if (json::TextMember(variable, "kind") != "boolean" ||
          json::TextMember(variable, "access") != "read-write" || !scalarVariable(variable)) {
        return path.fail(kWritableBoolean);
      }
    } else {
      // Without such a variable the id may still be expected by an unresolved-variable record;
      // when it is, that record must expect a scalar Boolean, so a draft expecting a number fails
      // here before the missing check.
      ExpectedShape expected = validationContext::expectedKind(check.context, id);
      if (expected.found && !(expected.scalar && expected.kind == "boolean")) {
        return path.fail(kBooleanLeaf);
      }
      path.push("parameterId");
      // The missing check runs with "parameterId" pushed, so an unknown id is reported at that
      // member.
      if (Status s = validationContext::missing(check.context, id, path); !s) return s;
      path.pop();
    }
  } else if (mode == "local" && json::TextMember(command, "type") != "boolean") {
    return path.fail(kBooleanSlot);
  }
  path.pop();
  return {};
}

Status AxisControl(configurationCheck& check, const json::Value& block, bool legacy,
                   pathStack& path) {
  // Stands in for an absent bound, so both converted sources are built and the range check below
  // sees two values.
  static const json::Value none;
  const json::Value* minimum = json::MemberOf(&block, "minimum");
  const json::Value* maximum = json::MemberOf(&block, "maximum");
  // The conversion lets a plain number such as 10 serve as a bound; the range and reference checks
  // use the converted sources, while the skip test below reads the raw bound.
  const json::Value low = axisControlBoundSource(minimum ? *minimum : none);
  const json::Value high = axisControlBoundSource(maximum ? *maximum : none);
  {
    // In strict mode the references of the bounds go to a context of their own and are dropped
    // with it: only draft mode reports them.
    validationContext strict;
    draftReferenceCheck bounds(check.resources().document(), check.parameters,
                               check.context != nullptr ? check.context : &strict);
    for (auto [member, bound, converted] :
         {std::tuple{"minimum", minimum, &low}, std::tuple{"maximum", maximum, &high}}) {
      // Absent bounds, "input" bounds and expressions containing '@' are not reference-checked, so
      // a maximum of "@input + 1" adds no diagnostic.
      if (bound == nullptr || json::TextMember(bound, "mode") == "input" ||
          json::TextMember(bound, "expression").find('@') != std::string_view::npos) {
        continue;
      }
      path.push(member);
      // A bound is checked as a number source, so a text variable "t" fails at "minimum" with the
      // reference check's own message.
      if (Status s = bounds.source(converted, "number", path, nullptr); !s) return s;
      path.pop();
    }
  }
  // The last argument false lets equal bounds pass, as 10 and 10 do for an axis control; a minimum
  // of 20 over 10 fails at "maximum".
  if (Status s = constantRange(&low, &high, {path, {"maximum"}}, false); !s) return s;
  path.push("axisId");
  // A missing axisId is looked up as an empty reference and fails with "Unknown reference ".
  if (Status s = check.require("axes", json::NonNullMember(&block, "axisId"), path); !s) return s;
  path.pop();
  if (const json::Value* variables = objectMember(&block, "variables")) {
    path.push("variables");
    // Empty override ids are skipped; each other one is pushed by name, so a failure points at,
    // say, "variables setpoint".
    for (std::string_view member : {"setpoint", "actualSpeed", "minimum", "maximum"}) {
      std::string_view id = json::TextMember(variables, member);
      if (id.empty()) continue;
      path.push(member);
      // A found override must be a scalar number; only the setpoint must also be writable, so a
      // read-only actualSpeed passes.
      if (const json::Value* variable = check.expanded().find(id)) {
        if (json::TextMember(variable, "kind") != "number" || !scalarVariable(variable)) {
          return path.fail(kNumericLeaf);
        }
        if (member == "setpoint" && json::TextMember(variable, "access") != "read-write") {
          return path.fail(kWritableSetpoint);
        }
      } else if (Status s = RequireIndexed(check.expanded(), id, path, true); !s) {
        return s;
      }
      path.pop();
    }
    path.pop();
  }
  // Only legacy blocks check the increment; in widget mode a zero increment passes.
  if (!legacy) return {};
  const json::Value* increment = json::NonNullMember(&block, "increment");
  path.push("increment");
  if (Status s = NumericSourceIndexed(increment, check.expanded(), path, false); !s) return s;
  // A constant increment of zero or below fails; constantValue also yields a value for the
  // expression "1 - 2", so that fails too, while an increment for which it gives nothing is not
  // compared.
  if (std::optional<double> step = constantValue(increment); step && *step <= 0) {
    return path.fail(kIncrement);
  }
  if (ParameterMode(increment)) {
    if (Status s = NumericSourceIndexed(increment, check.own(), path, true); !s) return s;
  }
  path.pop();
  return {};
}

// A bound of a block: its own when present, else the variable's.
const json::Value* Bound(const json::Value& block, const json::Value* variable,
                         std::string_view member) {
  // The block's non-null member wins; a gauge on "g" with only a maximum of 5 takes g's minimum of
  // 5 and fails the range.
  const json::Value* own = json::NonNullMember(&block, member);
  return own != nullptr ? own : json::NonNullMember(variable, member);
}

Status ProgressOrGauge(configurationCheck& check, const json::Value& block, bool legacy,
                       pathStack& path) {
  std::string_view id = json::TextMember(&block, "parameterId");
  path.push("parameterId");
  // An empty id fails here with the nonempty-symbol message before any bound is read.
  if (Status s = RequireIndexed(check.expanded(), id, path, true); !s) return s;
  path.pop();
  const json::Value* variable = check.expanded().find(id);
  // With true, equal bounds fail, unlike the axis control's range; a progress block from 10 to 10
  // fails at "maximum".
  if (Status s = constantRange(Bound(block, variable, "minimum"), Bound(block, variable, "maximum"),
                               {path, {"maximum"}}, true);
      !s) {
    return s;
  }
  if (!legacy) return {};
  // In legacy mode the minimum, maximum and reference sources are checked in that order, stopping
  // at the first failure.
  for (std::string_view member : {"minimum", "maximum", "reference"}) {
    if (Status s = LegacySource(check, block, member, path); !s) return s;
  }
  return {};
}

Status Chart(configurationCheck& check, const json::Value& block, bool legacy, pathStack& path) {
  const json::Array& loggers = listMember(&block, "loggerIds");
  // The count is checked before any logger or series is looked at: eight loggers and four live
  // series pass, eight and five fail at "liveSeries".
  if (loggers.size() + listMember(&block, "liveSeries").size() > kMaxSeries) {
    return failAt(path, {"liveSeries"}, kSeriesCount);
  }
  // Logger ids and live-series ids share this set, so a live series named "l1" beside logger "l1"
  // is a duplicate; the views stay valid while `block` lives.
  std::unordered_set<std::string_view> selected;
  path.push("loggerIds");
  for (size_t i = 0; i < loggers.size(); ++i) {
    path.push(static_cast<int64_t>(i));
    // A repeated logger fails only in legacy mode; widget mode lets it through to the logger
    // lookup.
    if (!selected.insert(json::TextOf(&loggers[i])).second && legacy) {
      return path.fail(kDuplicateLogger);
    }
    if (Status s = check.require("loggers", &loggers[i], path); !s) return s;
    path.pop();
  }
  path.pop();
  std::unordered_set<std::string_view> lines;
  for (std::string_view list : {"liveSeries", "referenceLines"}) {
    // Reference lines get their own set, so one may share an id with a logger, and their ids never
    // count as selected for series options.
    std::unordered_set<std::string_view>& ids = list == "liveSeries" ? selected : lines;
    Status s = eachElement(path, &block, list, [&](const json::Value& series) -> Status {
      if (!ids.insert(json::TextMember(&series, "id")).second) {
        return failAt(path, {"id"}, kDuplicateSeries);
      }
      path.push("source");
      // Every live series and reference line needs a numeric source that, with requirement, names
      // an entry of the expanded list.
      if (Status s = NumericSourceIndexed(json::NonNullMember(&series, "source"), check.expanded(),
                                          path, true);
          !s) {
        return s;
      }
      path.pop();
      return {};
    });
    if (!s) return s;
  }
  // Series options are checked in legacy mode, or in widget mode when either series list is
  // present, even empty; each key must be a logger or live-series id.
  if (const json::Value* options = objectMember(&block, "seriesOptions");
      options != nullptr && (legacy || json::NonNullMember(&block, "liveSeries") != nullptr ||
                             json::NonNullMember(&block, "referenceLines") != nullptr)) {
    for (const json::Member& m : options->Obj()) {
      if (!selected.contains(m.Key())) {
        return failAt(path, {"seriesOptions", std::string(m.Key())}, kUnselectedSeries);
      }
    }
  }
  // The axis bounds are legacy-only; equal constant bounds such as 5 and 5 fail at "axisMaximum".
  if (!legacy) return {};
  for (std::string_view member : {"axisMinimum", "axisMaximum"}) {
    if (Status s = LegacySource(check, block, member, path); !s) return s;
  }
  return constantRange(json::NonNullMember(&block, "axisMinimum"),
                       json::NonNullMember(&block, "axisMaximum"), {path, {"axisMaximum"}}, true);
}

// Widget mode: every member that is a constant, parameter or expression source reads a scalar
// number, except the bounds of axis controls and a button's command.
Status WidgetSources(configurationCheck& check, const json::Value& block, pathStack& path) {
  std::string_view shown = json::TextMember(&block, "template");
  const bool axisControl = shown == "percentage-control" || shown == "speed-control";
  // Members are visited in the block's order and the first failure stops the walk.
  for (const json::Member& m : block.Obj()) {
    std::string_view key = m.Key();
    // Axis bounds and a button's command are skipped because AxisControl and ButtonCommand check
    // them by their own rules; plain values such as a stateExpression string are skipped too.
    if ((axisControl && (key == "minimum" || key == "maximum")) ||
        (shown == "button" && key == "commandSource") || !m.value.IsObject()) {
      continue;
    }
    std::string_view mode = json::TextMember(&m.value, "mode");
    // Modes such as "local" or "list" are not numeric sources here.
    if (mode != "constant" && mode != "parameter" && mode != "expression") continue;
    path.push(key);
    if (Status s = NumericSourceIndexed(&m.value, check.expanded(), path, true); !s) return s;
    path.pop();
  }
  return {};
}

}  // namespace

base::Status configurationCheck::function(const json::Value* block, pathStack& path, bool legacy) {
  // A block that is not an object is checked as an empty one, and the access check runs before any
  // template rules.
  const json::Value& b = objectOrEmpty(block);
  if (Status s = access(&b, path, true); !s) return s;
  std::string_view shown = json::TextMember(&b, "template");
  Status s;
  // Templates other than these get no template-specific check.
  if (shown == "button") {
    s = ButtonCommand(*this, b, path);
  } else if (shown == "percentage-control" || shown == "speed-control") {
    s = AxisControl(*this, b, legacy, path);
  } else if (shown == "progress" || shown == "gauge") {
    s = ProgressOrGauge(*this, b, legacy, path);
  } else if (shown == "chart") {
    s = Chart(*this, b, legacy, path);
  }
  // Widget mode adds the generic numeric-source pass only after the template check succeeds;
  // legacy mode returns the template check's result as it is.
  if (!s || legacy) return s;
  return WidgetSources(*this, b, path);
}

}  // namespace authoring
