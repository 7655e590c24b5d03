/*
 * Checks that each bracketed index key in the memberMetadata of an unstructured array variable
 * names an element that exists. scalarArrayIndex picks out keys such as "[3]".
 * scalarArrayMetadataBounds walks options.configuration.parameters and looks each index up in the
 * variable's own internal.initialValue array or in the configuration builder's variableMemberNodes
 * for its id. Nothing is checked when privateOptions has no configurationBuilder.
 */
#include "core/authoring/module/internal/numericmetadata.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Whether the Internal array `variable` has element `index` (a canonical member index).
bool InternalElement(const json::Value& variable, std::string_view index) {
  int64_t n = -1;
  const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
  // The index text must parse whole as a non-negative integer; an overflowing or partly numeric
  // text counts as no element.
  if (ec != std::errc() || end != index.data() + index.size() || n < 0) return false;
  const json::Value* initial = json::MemberOf(objectMember(&variable, "internal"), "initialValue");
  // A missing or non-array initialValue gives length 0, so no index exists; with a three-element
  // array "2" exists and "3" does not.
  const size_t length = initial != nullptr && initial->IsArray() ? initial->Arr().size() : 0;
  return static_cast<uint64_t>(n) < length;
}

}  // namespace

scalarArrayKey scalarArrayIndex(std::string_view key) {
  // At least one character must sit between the brackets, so "[]" gives the empty, non-index
  // result.
  if (key.size() < 3 || key.front() != '[' || key.back() != ']') return {};
  const std::string_view index = key.substr(1, key.size() - 2);
  if (!canonicalMemberIndex(index)) return {};
  return {index, true};
}

base::Status scalarArrayMetadataBounds(const json::Value* module, validationContext* context) {
  const json::Value* privateOptions = objectMember(module, "privateOptions");
  if (json::MemberOf(privateOptions, "configurationBuilder") == nullptr) return {};
  const json::Value* memberNodes =
      objectMember(objectMember(privateOptions, "configurationBuilder"), "variableMemberNodes");
  const json::Array& parameters =
      listMember(objectMember(objectMember(module, "options"), "configuration"), "parameters");
  for (size_t i = 0; i < parameters.size(); ++i) {
    const json::Value& variable = parameters[i];
    if (!isTrue(&variable, "isArray") || isTrue(&variable, "structured")) continue;
    const json::Value* metadata = objectMember(&variable, "memberMetadata");
    if (metadata == nullptr) continue;
    const std::string_view id = json::TextMember(&variable, "id");
    const bool internal = json::TextMember(&variable, "source") == "internal";
    const json::Value* nodes = objectMember(memberNodes, id);
    for (const json::Member& m : metadata->Obj()) {
      const scalarArrayKey key = scalarArrayIndex(m.Key());
      if (!key.isIndex) continue;
      // Non-internal variables are looked up by the raw bracketed key, e.g. "[2]", in the node map
      // for their id; a null entry counts as missing.
      const bool exists = internal ? InternalElement(variable, key.index)
                                   : json::NonNullMember(nodes, m.Key()) != nullptr;
      if (exists) continue;
      const Segments path = {"options",        "configuration",
                             "parameters",     static_cast<int64_t>(i),
                             "memberMetadata", std::string(m.Key())};
      // Without a context the first missing element fails at once; with one, each is recorded as
      // "id.index" (e.g. "pump.2") and the scan goes on unless recording fails.
      if (context == nullptr) return Fail(path, kUnknownScalarArrayMember);
      const std::string member = std::string(id).append(".").append(key.index);
      if (auto s = validationContext::missing(context, member, path); !s) return s;
    }
  }
  return {};
}

}  // namespace authoring
