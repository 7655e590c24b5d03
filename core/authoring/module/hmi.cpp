/*
 * Checks a machine's HMI section. Each list must have unique ids. Panel parameter bounds must
 * resolve as numeric sources through the parameter index. Manual sensor ids must be known sensors.
 * Synoptics must be unique by assetId. Each synoptic item must name an element of the collection
 * its type picks, and numeric widgets get bound and step checks. The first failure is returned.
 */
#include "core/authoring/module/hmi.h"

#include <optional>
#include <string>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/referencechecks.h"
#include "core/json/member.h"

namespace authoring {

namespace {

constexpr char kUnknownSensor[] = "Unknown sensor";
constexpr char kUnknownReference[] = "Unknown synoptic reference";
constexpr char kNumericWidget[] = "Numeric widget requires a numeric parameter";
constexpr char kStepperIncrement[] = "Stepper increment must be greater than zero";

// The bound of a synoptic widget: the item's own constant when it has the key, else the
// parameter's number.
std::optional<double> Bound(const json::Value* item, const json::Value* parameter,
                            std::string_view key, std::string_view fallback) {
  // When the item has the key, the parameter is not consulted, even if the item's own value yields
  // no constant. The item must not be null.
  if (const json::Value* own = item->Find(key)) return constantValue(own);
  return numberMember(parameter, fallback);
}

// `ref` is the element the item names in the collection of its type, or nullptr.
base::Status SynopticItem(const json::Value* item, const json::Value* ref,
                          ParameterIndex& parameters, const pathView& at) {
  // An unknown reference fails before the widget is looked at, so every item of every type must
  // resolve.
  if (ref == nullptr) return failAt(at, {"refId"}, kUnknownReference);
  std::string_view widget = json::TextMember(item, "widget");
  const bool stepper = widget == "stepper";
  // Only parameter items shown as a stepper, progress or gauge get further checks.
  if (json::TextMember(item, "type") != "parameter" ||
      (!stepper && widget != "progress" && widget != "gauge")) {
    return {};
  }
  if (json::TextMember(ref, "kind") != "number") return failAt(at, {"refId"}, kNumericWidget);
  // The third source is "increment" for a stepper and "reference" for the other widgets.
  for (const char* key : {"minimum", "maximum", stepper ? "increment" : "reference"}) {
    if (auto s =
            NumericSourceIndexed(json::NonNullMember(item, key), parameters, {at, {key}}, true);
        !s) {
      return s;
    }
  }
  std::optional<double> low = Bound(item, ref, "minimum", "min");
  std::optional<double> high = Bound(item, ref, "maximum", "max");
  // The bounds are compared only when both are known, wrapped as JSON doubles so that checkRange
  // can be reused. An item minimum of 10 with a parameter max of 5 fails at "maximum".
  if (low && high) {
    const json::Value lower = json::Value::Double(*low), upper = json::Value::Double(*high);
    if (auto s = checkRange(&lower, &upper, {at, {"maximum"}}, true); !s) return s;
  }
  // Only steppers need a step, and only a constant one is compared. An increment of 0 fails.
  if (std::optional<double> step = constantValue(json::NonNullMember(item, "increment"));
      stepper && step && *step <= 0) {
    return failAt(at, {"increment"}, kStepperIncrement);
  }
  return {};
}

}  // namespace

base::Status refineHMI(const json::Value* hmi, const pathView& path) {
  for (const char* list : {"manuals", "sensors", "parameters", "utilities"}) {
    // Id uniqueness comes before any lookups, so the first element found by id is the only one
    // with that id.
    if (auto s = unique(json::NonNullMember(hmi, list), "id", {path, {list}}); !s) return s;
  }
  const json::Value* parameterList = json::NonNullMember(hmi, "parameters");
  // The same index resolves panel parameter bounds and synoptic parameter references.
  ParameterIndex parameters(nullptr, parameterList);
  const json::Array& panelParameters = listOf(parameterList);
  for (size_t j = 0; j < panelParameters.size(); ++j) {
    for (const char* key : {"minimum", "maximum"}) {
      if (auto s = NumericSourceIndexed(json::NonNullMember(&panelParameters[j], key), parameters,
                                        {path, {"parameters", static_cast<int64_t>(j), key}}, true);
          !s) {
        return s;
      }
    }
  }
  const FirstByID sensors(listMember(hmi, "sensors"));
  const json::Array& manuals = listMember(hmi, "manuals");
  for (size_t j = 0; j < manuals.size(); ++j) {
    // Each sensor id of each manual must name a sensor. The first unknown one is reported at its
    // index.
    const json::Array& ids = listMember(&manuals[j], "sensorIds");
    for (size_t k = 0; k < ids.size(); ++k) {
      if (!sensors.contains(json::TextOf(&ids[k]))) {
        return failAt(path,
                      {"manuals", static_cast<int64_t>(j), "sensorIds", static_cast<int64_t>(k)},
                      kUnknownSensor);
      }
    }
  }
  // Synoptics must be unique by assetId before their items are walked.
  if (auto s = unique(json::NonNullMember(hmi, "synoptics"), "assetId", {path, {"synoptics"}}); !s)
    return s;
  const FirstByID utilities(listMember(hmi, "utilities"));
  const json::Array& synoptics = listMember(hmi, "synoptics");
  for (size_t j = 0; j < synoptics.size(); ++j) {
    const json::Array& items = listMember(&synoptics[j], "items");
    for (size_t k = 0; k < items.size(); ++k) {
      std::string_view type = json::TextMember(&items[k], "type"),
                       id = json::TextMember(&items[k], "refId");
      // The first element of the collection that the type names (the parameters' index answers
      // for "parameter").
      const json::Value* ref = type == "sensor"      ? sensors.find(id)
                               : type == "parameter" ? parameters.find(id)
                               : type == "utility"   ? utilities.find(id)
                                                     : nullptr;
      // An item whose type names no collection gets a null ref and fails as an unknown reference.
      if (auto s = SynopticItem(
              &items[k], ref, parameters,
              {path, {"synoptics", static_cast<int64_t>(j), "items", static_cast<int64_t>(k)}});
          !s) {
        return s;
      }
    }
  }
  return {};
}

}  // namespace authoring
