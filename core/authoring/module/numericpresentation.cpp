/*
 * Implements the layered presentation merge. presentationOf reduces each layer to seven value
 * pointers, and mergePresentationValues lays one such array over another. The Merge class
 * accumulates layers in order and renders the held slots either as a plain object or, through
 * display, without scaling and with a bare decimals turned into a structured format. The public
 * helpers differ mainly in which document parts they pass as layers and what they keep of the
 * result: bindings keep only scaling, and 64-bit widget values must have an integer format and no
 * rounding.
 */
#include "core/authoring/module/numericpresentation.h"

#include <array>
#include <cmath>
#include <string>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"
#include "core/numeric/format.h"

namespace authoring {

namespace {

// The seven keys by their place in presentationValues.
enum Slot { kDecimals, kFormat, kNumericFormat, kNumericTransform, kRoundingMode, kScaling, kUnit };
// Slot values index this array, so the enum must list the keys in the same byte order as
// presentationKeysByName.
constexpr const auto& kSlotKeys = presentationKeysByName;
using Layer = presentationValues;

// The merge under way: the value each key holds so far.
class Merge {
 public:
  void add(const Layer& layer) { mergePresentationValues(held_, layer); }
  void add(std::span<const json::Value* const> layers) {
    for (const json::Value* layer : layers) add(presentationOf(layer));
  }

  // Returns a reference so a caller can read a slot or clear it before display, as
  // numericWidgetDisplayOverrides does with decimals.
  const json::Value*& operator[](Slot k) { return held_[k]; }

  json::Value object() const {
    json::Value out = json::Value::NewObject(held_.size());
    for (size_t k = 0; k < held_.size(); ++k) {
      // Keys come out in slot order, which is byte order; empty slots are left out.
      if (held_[k] != nullptr) out.Obj().Append(json::Value::String(kSlotKeys[k]), *held_[k]);
    }
    return out;
  }

  // The display form: no scaling, and a bare decimals as a structured format.
  json::Value display() {
    // display rewrites held_, so it must be the last use of a Merge.
    held_[kScaling] = held_[kNumericTransform] = nullptr;
    json::Value format;
    // Only a bare decimals becomes a format; when a format is also held, decimals is just dropped,
    // so {decimals:1, format:"%.3f"} shows as {format:"%.3f"}.
    if (held_[kDecimals] != nullptr && held_[kFormat] == nullptr &&
        held_[kNumericFormat] == nullptr) {
      format = json::Value::NewObject(4);
      json::Object& o = format.Obj();
      o.Append(json::Value::String("decimals"), *held_[kDecimals]);
      o.Append(json::Value::String("integer"), json::Value::Bool(false));
      o.Append(json::Value::String("width"), json::Value::Double(0));
      o.Append(json::Value::String("zeroPad"), json::Value::Bool(false));
      // held_ now points at the local `format`, so object() must run before this function returns.
      held_[kNumericFormat] = &format;
    }
    held_[kDecimals] = nullptr;
    return object();
  }

 private:
  Layer held_{};
};

// The keys of the unit and the decimals of coordinate `c`.
std::string UnitKey(std::string_view c) { return std::string(c) + "Unit"; }
std::string DecimalsKey(std::string_view c) {
  // x and y use "Decimals" and every other coordinate "DecimalPlaces": "speed" gives
  // "speedDecimalPlaces" and "" gives "DecimalPlaces".
  return std::string(c) + (c == "x" || c == "y" ? "Decimals" : "DecimalPlaces");
}

}  // namespace

presentationValues presentationOf(const json::Value* layer) {
  Layer out{};
  if (layer == nullptr || !layer->IsObject()) return out;
  // One pass over the members: most of them are told apart by their first byte.
  for (const json::Member& m : layer->Obj()) {
    const std::string_view key = m.Key();
    int slot = -1;
    switch (key.empty() ? '\0' : key[0]) {
      case 'd':
        if (key == kSlotKeys[kDecimals]) slot = kDecimals;
        break;
      case 'f':
        if (key == kSlotKeys[kFormat]) slot = kFormat;
        break;
      case 'n':
        if (key == kSlotKeys[kNumericFormat]) slot = kNumericFormat;
        if (key == kSlotKeys[kNumericTransform]) slot = kNumericTransform;
        break;
      case 'r':
        if (key == kSlotKeys[kRoundingMode]) slot = kRoundingMode;
        break;
      case 's':
        if (key == kSlotKeys[kScaling]) slot = kScaling;
        break;
      case 'u':
        if (key == kSlotKeys[kUnit]) slot = kUnit;
        break;
      default:
        break;
    }
    // A null value leaves the slot empty, and keys outside the seven are ignored.
    if (slot >= 0 && !m.value.IsNull()) out[slot] = &m.value;
  }
  return out;
}

void mergePresentationValues(presentationValues& held, const presentationValues& layer) {
  // A format, or a decimals with no numericFormat beside it, drops both held formats; a
  // numericFormat alone drops only a held format. Held decimals are never dropped, so an earlier
  // decimals survives a later format.
  if (layer[kFormat] != nullptr ||
      (layer[kDecimals] != nullptr && layer[kNumericFormat] == nullptr)) {
    held[kFormat] = held[kNumericFormat] = nullptr;
  } else if (layer[kNumericFormat] != nullptr) {
    held[kFormat] = nullptr;
  }
  if (layer[kScaling] != nullptr) {
    held[kNumericTransform] = nullptr;
  } else if (layer[kNumericTransform] != nullptr) {
    held[kScaling] = nullptr;
  }
  for (size_t k = 0; k < layer.size(); ++k) {
    if (layer[k] == nullptr) continue;
    // Within one layer the text forms win, which together with the clearing above means format and
    // numericFormat are never held at the same time.
    if (k == kNumericFormat && layer[kFormat] != nullptr) continue;
    if (k == kNumericTransform && layer[kScaling] != nullptr) continue;
    held[k] = layer[k];
  }
}

bool wideInteger(std::string_view dataType) { return dataType == "Int64" || dataType == "UInt64"; }

bool integerFormat(const json::Value* format) {
  return format != nullptr && format->IsString() && format->Str().ends_with('d');
}

json::Value mergeNumericPresentation(std::span<const json::Value* const> layers) {
  Merge merge;
  merge.add(layers);
  return merge.object();
}

json::Value mergeNumericPresentation(std::initializer_list<const json::Value*> layers) {
  return mergeNumericPresentation(std::span(layers.begin(), layers.size()));
}

json::Value numericDisplayOverrides(std::span<const json::Value* const> layers) {
  Merge merge;
  merge.add(layers);
  return merge.display();
}

json::Value coordinateOverrides(const json::Value* source, std::string_view coordinate) {
  Layer keys{};
  // The coordinate's own unit and decimals keys form the first layer, so its ...Presentation
  // object wins any conflict.
  keys[kUnit] = json::NonNullMember(source, UnitKey(coordinate));
  keys[kDecimals] = json::NonNullMember(source, DecimalsKey(coordinate));
  Merge merge;
  merge.add(keys);
  merge.add(presentationOf(objectMember(source, std::string(coordinate) + "Presentation")));
  return merge.object();
}

json::Value linearRoleOverrides(const json::Value* linearization, std::string_view role) {
  if (role.starts_with('x')) return coordinateOverrides(linearization, "x");
  if (role.starts_with('y')) return coordinateOverrides(linearization, "y");
  // Any role starting with x or y uses that coordinate; only the exact role "q" takes y's unit and
  // decimals, without yPresentation; any other role gives an empty object.
  if (role != "q") return json::Value::NewObject();
  Layer keys{};
  keys[kUnit] = json::NonNullMember(linearization, "yUnit");
  keys[kDecimals] = json::NonNullMember(linearization, "yDecimals");
  Merge merge;
  merge.add(keys);
  return merge.object();
}

json::Value bindingNumericPresentation(const json::Value* side, const json::Value* layer) {
  const json::Value* layers[] = {side, layer};
  Merge merge;
  merge.add(layers);
  // A side that is no object adds nothing to the merge, and the result then starts from an empty
  // object.
  json::Value out = asObject(side) != nullptr ? deepCopy(*side) : json::Value::NewObject();
  const json::Value* formula = merge[kScaling];
  const json::Value* transform = merge[kNumericTransform];
  // Only scaling is inherited: without any, the copy is returned as it was, and the layer's unit
  // or decimals are never added.
  if (formula == nullptr && transform == nullptr) return out;
  // The merged scaling replaces the side's: a side's transform that a layer's formula overrides
  // must not stay beside it.
  out.Obj().Erase("scalingFormula");
  out.Obj().Erase("numericTransform");
  if (formula != nullptr) out.Obj().Set("scalingFormula", deepCopy(*formula));
  if (transform != nullptr) out.Obj().Set("numericTransform", deepCopy(*transform));
  // Side {scale:3, offset:1} under {scalingFormula:"X/2"} thus ends with scale 1, offset 0 and
  // that formula.
  out.Obj().Set("scale", json::Value::Double(1));
  out.Obj().Set("offset", json::Value::Double(0));
  return out;
}

std::string_view contract::axisCoordinateRole(std::string_view role) const {
  if (role == "speed" || role == "speedSetpoint" || role == "programSpeedSetpoint") return "speed";
  if (role == "position" || role == "positionSetpoint") return "position";
  if (!Data) return {};
  for (const json::Value& row : Data->AxisDefine) {
    // The first row with a matching role decides, even when its unitSource is absent or not text,
    // which gives an empty result.
    if (json::TextMember(&row, "role") != role) continue;
    return json::TextMember(&row, "unitSource");
  }
  return {};
}

double presentationDecimals(const json::Value* presentation, double fallback) {
  // Order: numericFormat.decimals, then the decimals ParseFormat reads from the format text, then
  // decimals; a non-numeric value, an empty format or a format ParseFormat fails on falls through
  // to the next source.
  if (std::optional<double> d =
          numeric(json::MemberOf(objectMember(presentation, "numericFormat"), "decimals"))) {
    return *d;
  }
  if (std::string_view text = json::TextMember(presentation, "format"); !text.empty()) {
    if (base::Result<numeric::Format> format = numeric::ParseFormat(text)) return format->Decimals;
  }
  if (std::optional<double> d = numeric(json::MemberOf(presentation, "decimals"))) return *d;
  return fallback;
}

base::Result<json::Value> numericWidgetDisplayOverrides(
    std::string_view dataType, std::span<const json::Value* const> layers) {
  Merge merge;
  merge.add(layers);
  if (wideInteger(dataType)) {
    // Since format and numericFormat are never both held, this checks whichever is: a text must
    // end in 'd', a structured format must have integer true.
    if (merge[kFormat] != nullptr
            ? !integerFormat(merge[kFormat])
            : merge[kNumericFormat] != nullptr && !isTrue(merge[kNumericFormat], "integer")) {
      return base::Fail(kWideWidgetFormat);
    }
    if (merge[kRoundingMode] != nullptr) return base::Fail(kWideWidgetRounding);
    // Clearing decimals keeps display from turning a bare decimals into a non-integer
    // numericFormat; it is dropped instead.
    merge[kDecimals] = nullptr;
  }
  return merge.display();
}

base::Result<json::Value> widgetDisplayPresentation(const json::Value* widget,
                                                    std::string_view dataType) {
  const json::Value* field = objectMember(widget, "field");
  json::Value own = json::Value::NewObject(2);
  // A null decimals or unit is copied into own, but presentationOf then treats it as absent.
  if (const json::Value* decimals = json::MemberOf(widget, "decimals")) {
    own.Obj().Append(json::Value::String("decimals"), *decimals);
  }
  if (const json::Value* unit = json::MemberOf(widget, "unit")) {
    own.Obj().Append(json::Value::String("unit"), *unit);
  }
  const json::Value* layers[] = {field, json::MemberOf(field, "numericPresentation"), &own,
                                 json::MemberOf(widget, "numericPresentation")};
  return numericWidgetDisplayOverrides(dataType, layers);
}

}  // namespace authoring
