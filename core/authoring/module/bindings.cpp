/*
 * Validates how parameters, signals and commands are bound. Each refine function inspects one JSON
 * object and returns the first failure as a Status, raised at a path below the given one. An
 * object either uses Internal storage, with typed initial values and restricted numeric treatment,
 * or is bound to the PLC. In the PLC case NodeRule demands exactly one of a node id and an indexed
 * reference. Checks run in a fixed order, so when an object breaks several rules the earliest
 * check decides which message is reported.
 */
#include "core/authoring/module/bindings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/draftmode.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The tests compare these texts verbatim after the path, so rewording any of them changes the
// expected outcomes.
constexpr char kInternalShape[] =
    "Internal compound values must match the declared object or array shape";
constexpr char kInternalTyped[] = "Internal variables require a typed scalar initial value";
constexpr char kInternalTreatment[] =
    "Internal transforms and numeric limits require a numeric scalar";
constexpr char kInternalSource[] = "Internal storage requires the explicit internal source";
constexpr char kDynamicStep[] = "Dynamic step requires a numeric variable";
constexpr char kWideScaling[] =
    "Int64/UInt64: scalatura non disponibile senza perdita di precisione";
constexpr char kWideRounding[] =
    "Int64/UInt64 conservano il valore intero esatto; arrotondamento non applicabile";
constexpr char kMemberOverrides[] =
    "Member overrides require a structured variable or concrete scalar-array elements";
constexpr char kInternalSignal[] =
    "Internal signals require a typed scalar value and no OPC UA binding; transforms require a "
    "numeric scalar";
constexpr char kInternalCommand[] =
    "Internal commands require scalar writes or explicit Boolean hold/toggle semantics without "
    "OPC UA bindings";
constexpr char kNodeRule[] =
    "A binding requires either a scalar node or a compiled indexed reference";

// Numeric scalar types of parameters and signals (64-bit integers are carried as text).
constexpr std::string_view kNumericScalars[] = {"Byte",  "Enum",   "SByte", "Int16", "UInt16",
                                                "Int32", "UInt32", "Float", "Double"};
// Numeric types that an Internal command may transform ("Enum" is not among them).
constexpr std::string_view kInternalCommandNumbers[] = {"SByte", "Byte",   "Int16", "UInt16",
                                                        "Int32", "UInt32", "Float", "Double"};

// This is a linear search over a fixed list of type names. The list is small, so a lookup
// structure is not needed.
template <size_t N>
bool In(const std::string_view (&set)[N], std::string_view type) {
  return std::find(std::begin(set), std::end(set), type) != std::end(set);
}

bool Present(const json::Value* object, std::string_view key) {
  return json::NonNullMember(object, key) != nullptr;
}

// "scalingFormula", "numericTransform" or "roundingMode" is present.
bool Transformed(const json::Value* object) {
  return Present(object, "scalingFormula") || Present(object, "numericTransform") ||
         Present(object, "roundingMode");
}

// The kind a variable of `dataType` has: "boolean", "text" (texts, dates and 64-bit integers,
// which travel as text) or "number".
std::string_view VariableKind(std::string_view dataType) {
  // DataTypeKind's "string" is renamed "text" so the result can be compared directly with the
  // object's "kind" member.
  std::string_view kind = DataTypeKind(dataType);
  return kind == "string" ? "text" : kind;
}

bool InitialFits(const json::Value* initial, std::string_view dataType) {
  // A missing initial value is still checked, as a default-constructed Value, so
  // validInternalInitial decides whether absence fits the type.
  return validInternalInitial(initial != nullptr ? *initial : json::Value(), dataType);
}

// A limit given otherwise than as a constant.
bool DynamicLimit(const json::Value* parameter, std::string_view key) {
  const json::Value* limit = json::NonNullMember(parameter, key);
  // Any mode text other than "constant" counts as dynamic, including an absent mode. A null or
  // missing limit does not count.
  return limit != nullptr && json::TextMember(limit, "mode") != "constant";
}

// A PLC-bound object has a scalar node or a compiled indexed reference, never both.
base::Status NodeRule(const json::Value* object, const pathView& at) {
  std::string_view reference = json::TextMember(object, "indexedReferenceId");
  std::string_view node = json::TextMember(object, "nodeId");
  // Giving both a reference and a node fails even when the node is only whitespace.
  if (!reference.empty() && !node.empty()) return at.fail(kNodeRule);
  // Only the node is trimmed. For example, a nodeId of "  " with no reference falls through to the
  // failure below.
  if (!reference.empty() || !trimText(node).empty()) return {};
  return at.fail(kNodeRule);
}

base::Status InternalParameter(const json::Value* p, const pathView& path) {
  const bool isArray = isTrue(p, "isArray"), compound = isArray || isTrue(p, "structured");
  const std::string_view dataType = json::TextMember(p, "dataType");
  const json::Value* internal = objectMember(p, "internal");
  const json::Value* initial = json::NonNullMember(internal, "initialValue");
  // isArray outranks structured when both are set, so an array-typed value is then required. A
  // missing or null initial value fails here for any compound, before the typed check.
  if (compound && (initial == nullptr || (isArray ? !initial->IsArray() : !initial->IsObject()))) {
    return failAt(path, {"internal"}, kInternalShape);
  }
  // For compounds, only the presence of internal and the kind are checked; their elements are not
  // matched against dataType. A scalar must not carry a typeId, and its initial value must fit
  // dataType.
  if (internal == nullptr || (!compound && Present(p, "typeId")) ||
      json::TextMember(p, "kind") != VariableKind(dataType) ||
      (!compound && !InitialFits(initial, dataType))) {
    return failAt(path, {"internal"}, kInternalTyped);
  }
  // Transforms, a step source or non-constant limits on a scalar need a numeric type. Int64 and
  // UInt64 are not in the list, so they fail here, as do strings.
  if (!compound &&
      (Transformed(p) || Present(p, "stepSource") || DynamicLimit(p, "minimum") ||
       DynamicLimit(p, "maximum")) &&
      !In(kNumericScalars, dataType)) {
    return failAt(path, {"source"}, kInternalTreatment);
  }
  return {};
}

}  // namespace

base::Status refineGraphicalParameter(const json::Value* p, const pathView& path) {
  if (json::TextMember(p, "source") == "internal") {
    // A failed Status converts to false, so the first failure is returned as is. A passing
    // Internal parameter still goes through all the shared checks below.
    if (auto s = InternalParameter(p, path); !s) return s;
  } else if (Present(p, "internal")) {
    // The non-null member is what counts here. For example, "internal":null with "source":"opcua"
    // passes, while an internal object without "source":"internal" fails.
    return failAt(path, {"internal"}, kInternalSource);
  }
  if (auto s = exclusiveNumericStep(p, path); !s) return s;
  const bool structured = isTrue(p, "structured");
  const std::string_view dataType = json::TextMember(p, "dataType");
  // Structured parameters are exempt. Otherwise a step source needs kind "number" and a numeric
  // scalar type.
  if (Present(p, "stepSource") && !structured &&
      (json::TextMember(p, "kind") != "number" || !In(kNumericScalars, dataType))) {
    return failAt(path, {"stepSource"}, kDynamicStep);
  }
  if ((dataType == "Int64" || dataType == "UInt64") && !structured) {
    if (Present(p, "scalingFormula") || Present(p, "numericTransform")) {
      return failAt(path, {"scalingFormula"}, kWideScaling);
    }
    if (Present(p, "roundingMode")) return failAt(path, {"roundingMode"}, kWideRounding);
    const json::Value* format = json::NonNullMember(p, "format");
    const json::Value* numericFormat = json::NonNullMember(p, "numericFormat");
    // Only the last character of the format is checked. For example, "%08d" passes, while "%.2f"
    // and the empty string fail.
    if ((format != nullptr && !json::TextOf(format).ends_with('d')) ||
        (numericFormat != nullptr && !isTrue(numericFormat, "integer"))) {
      return failAt(path, {"format"}, kWideFormat);
    }
  }
  const json::Value* overrides = objectMember(p, "memberMetadata");
  // An empty override object is allowed on any parameter. A non-empty one needs structured or
  // isArray.
  if (overrides != nullptr && !overrides->Obj().empty() && !structured && !isTrue(p, "isArray")) {
    return failAt(path, {"memberMetadata"}, kMemberOverrides);
  }
  // The constant range is checked last, and its failure is placed under "maximum".
  return constantRange(json::NonNullMember(p, "minimum"), json::NonNullMember(p, "maximum"),
                       {path, {"maximum"}}, false);
}

base::Status refineSignalBinding(const json::Value* signal, const pathView& path) {
  const json::Value* binding = objectMember(signal, "binding");
  // A signal without a non-null internal member is treated as PLC-bound and checked only by
  // NodeRule, under binding/nodeId.
  if (!Present(signal, "internal")) return NodeRule(binding, {path, {"binding", "nodeId"}});
  if (auto s = validateInternalSignalDefinition(signal, path); !s) return s;
  const std::string_view dataType = json::TextMember(binding, "dataType");
  const bool bound = !json::TextMember(binding, "nodeId").empty() ||
                     Present(binding, "memberPath") || Present(binding, "indexedReferenceId");
  // A missing scale defaults to 0, so an Internal signal must state scale 1 explicitly. A missing
  // offset already equals the required 0.
  const bool scaled = numberMember(binding, "scale").value_or(0) != 1 ||
                      numberMember(binding, "offset").value_or(0) != 0;
  const json::Value* initial =
      json::NonNullMember(objectMember(signal, "internal"), "initialValue");
  if (bound || scaled || !InitialFits(initial, dataType) ||
      json::TextMember(signal, "kind") != VariableKind(dataType) ||
      (Transformed(binding) && !In(kNumericScalars, dataType))) {
    return failAt(path, {"internal"}, kInternalSignal);
  }
  return {};
}

base::Status refineCommandBinding(const json::Value* command, const pathView& path) {
  // A command without internalId is treated as PLC-bound. Only its node rule applies, reported at
  // nodeId.
  if (!Present(command, "internalId")) return NodeRule(command, {path, {"nodeId"}});
  const std::string_view mode = json::TextMember(command, "mode");
  const std::string_view dataType = json::TextMember(command, "dataType");
  const json::Value* off = json::NonNullMember(command, "offValue");
  // A hold or toggle is accepted only in one exact form. The type must be Boolean with payload
  // type "none", value true and an offValue that is the Boolean false, and there must be no
  // numericTransform or roundingMode.
  const bool booleanHoldOrToggle =
      (mode == "hold" || mode == "toggle") && dataType == "Boolean" &&
      json::TextMember(objectMember(command, "payload"), "type") == "none" &&
      isTrue(command, "value") && off != nullptr && off->IsBool() && !off->AsBool() &&
      !Present(command, "numericTransform") && !Present(command, "roundingMode");
  const bool bound =
      !json::TextMember(command, "nodeId").empty() || Present(command, "indexedReferenceId");
  // The transform check also applies to hold and toggle. Boolean is not in
  // kInternalCommandNumbers, so any scalingFormula on a Boolean command fails here.
  if (bound || (mode != "write" && !booleanHoldOrToggle) ||
      (Transformed(command) && !In(kInternalCommandNumbers, dataType))) {
    return failAt(path, {"internalId"}, kInternalCommand);
  }
  return {};
}

}  // namespace authoring
