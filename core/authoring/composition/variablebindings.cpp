#include "core/authoring/composition/variablebindings.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/authoring/builder/builder.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// An address that starts with this prefix is a variable reference. Members go after its "#" and
// are never checked as a node address.
constexpr std::string_view kScheme = "variable://";

// The match is not anchored, so a match of string_node_id anywhere in the address is enough.
bool StringNodeAddress(std::string_view address) {
  return RE2::PartialMatch(address, SharedPatterns().string_node_id);
}

const json::Value* Builder(const json::Value& document) {
  return objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
}

const json::Value* Configuration(const json::Value& document) {
  return objectMember(objectMember(&document, "options"), "configuration");
}

// Each member name in double quotes, its indexes after the closing quote.
std::string QuotedMembers(std::string_view member) {
  std::string out;
  const RE2& named = SharedPatterns().member_indexes;
  // Running to start == size handles the piece after the last dot; start then passes size and the
  // loop ends.
  for (size_t start = 0; start <= member.size();) {
    size_t dot = member.find('.', start);
    if (dot == std::string_view::npos) dot = member.size();
    std::string_view piece = member.substr(start, dot - start);
    start = dot + 1;
    // Empty pieces from "..", a leading dot or a trailing dot are dropped, so no empty quoted name
    // is ever written.
    if (piece.empty()) continue;
    if (!out.empty()) out += '.';
    re2::StringPiece name, indexes;
    if (RE2::FullMatch(piece, named, &name, &indexes)) {
      out.append("\"")
          .append(name.data(), name.size())
          .append("\"")
          .append(indexes.data(), indexes.size());
    } else {
      // A piece the member_indexes pattern does not fully match is quoted whole, indexes included.
      out.append("\"").append(piece).append("\"");
    }
  }
  return out;
}

// appendMember with `stringNode` telling whether the trimmed base is a string node address, for
// callers that know it already.
std::string AppendMember(std::string_view base, std::string_view member, bool stringNode) {
  base = trimText(base);
  member = trimText(member);
  while (member.starts_with('.')) member.remove_prefix(1);
  if (base.starts_with(kScheme) && !member.empty()) {
    std::string out(base);
    out += base.find('#') == std::string_view::npos ? '#' : '.';
    return out.append(member);
  }
  // `stringNode` is trusted as given; resolve() passes the value cached for the root rather than
  // matching again.
  if (base.empty() || member.empty() || !stringNode) return {};
  // A ";" would start a new part of the address and a quote would end a quoted name: either turns
  // the address into that of another node.
  if (member.find_first_of(";\"") != std::string_view::npos) return {};
  std::string out(base);
  out += '.';
  // An unquoted base takes the member text as it is. A base that already quotes names gets every
  // member name quoted too.
  if (base.find('"') == std::string_view::npos) return out.append(member);
  return out.append(QuotedMembers(member));
}

// A member path that begins with an array index: the index ("[4]") and, after a dot, the rest.
// The rest holds no line break, as in the pattern "^(\[\d+\])(?:\.(.*))?$".
bool LeadingIndex(std::string_view path, std::string_view& element,
                  std::optional<std::string_view>& rest) {
  // Examples: "[4].speed" gives element "[4]" and rest "speed". "[4]" gives element "[4]" with
  // rest unset. "[]", "[4" and "[4]x" give false.
  if (!path.starts_with('[')) return false;
  size_t end = 1;
  while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
  // end == 1 means no digit followed the bracket; end at the size means the closing bracket is
  // missing.
  if (end == 1 || end >= path.size() || path[end] != ']') return false;
  element = path.substr(0, end + 1);
  if (element.size() == path.size()) return true;
  if (path[end + 1] != '.' || path.find('\n', end + 2) != std::string_view::npos) return false;
  rest = path.substr(end + 2);
  return true;
}

}  // namespace

std::string appendMember(std::string_view base, std::string_view member) {
  // The base is trimmed before the check, matching the trimming that AppendMember applies to it.
  return AppendMember(base, member, StringNodeAddress(trimText(base)));
}

std::string appendArray(std::string_view base, const json::Value* index) {
  std::optional<double> n = numeric(index);
  // NaN fails the floor comparison, so non-numbers, negatives and fractions all give an empty
  // result.
  if (!n || *n < 0 || std::floor(*n) != *n) return {};
  // -0 passes the `< 0` test, so without this line it would print as "-0".
  if (*n == 0) n = 0.0;  // -0 is written as 0
  char digits[400];      // the largest finite double has 309 digits
  // Fixed format with precision 0 writes whole digits without an exponent: 3 gives "3" and 1e20
  // gives "100000000000000000000".
  auto written = std::to_chars(digits, digits + sizeof digits, *n, std::chars_format::fixed, 0);
  const std::string suffix = std::string("[").append(digits, written.ptr).append("]");
  if (base.starts_with(kScheme)) {
    std::string out(base);
    if (base.find('#') == std::string_view::npos) out += '#';
    return out.append(suffix);
  }
  std::string_view trimmed = trimText(base);
  if (trimmed.empty() || !StringNodeAddress(trimmed)) return {};
  return std::string(trimmed).append(suffix);
}

// The per-document lookup state. The string_views and pointers in it point into the document,
// which is why the document must outlive the resolver unchanged.
struct variableResolver::index {
  // What a variable id resolves to before its member: found once per id.
  struct root {
    bool known = false;     // the configuration declares the id
    bool internal = false;  // an Internal variable
    std::string_view read, write;
    bool readString = false, writeString = false;  // string node addresses, once trimmed
    const json::Value* nodes = nullptr;            // the variable's member nodes
  };
  FirstByID parameters;
  const json::Value* bindings = nullptr;  // the builder's "fieldBindings"
  const json::Value* nodes = nullptr;     // the builder's "variableMemberNodes"
  // Mutable so that the const find() can fill it. The map's nodes are stable, so references it
  // returns stay valid across later inserts.
  mutable std::unordered_map<std::string, root, TextHash, std::equal_to<>> roots;

  // The first call for an id computes its root and stores it; later calls return the stored one.
  // Ids that are not declared are cached too, with known false.
  const root& find(std::string_view id) const {
    auto it = roots.find(id);
    if (it != roots.end()) return it->second;
    root r;
    const json::Value* variable = parameters.find(id);
    r.known = variable != nullptr;
    // Only source "internal" counts; a variable with no source, or any other source, is not
    // Internal.
    r.internal = r.known && json::TextMember(variable, "source") == "internal";
    const json::Value* binding = objectMember(bindings, id);
    r.read = json::TextMember(objectMember(binding, "read"), "nodeId");
    r.write = json::TextMember(objectMember(binding, "write"), "nodeId");
    r.readString = StringNodeAddress(trimText(r.read));
    r.writeString = StringNodeAddress(trimText(r.write));
    r.nodes = objectMember(nodes, id);
    return roots.emplace(std::string(id), r).first->second;
  }
};

// Parameters are indexed by their first occurrence of each id. The binding and member-node objects
// are only looked up here; nothing is copied.
variableResolver::variableResolver(const json::Value& document) : index_(new index) {
  index_->parameters = FirstByID(listMember(Configuration(document), "parameters"));
  const json::Value* builder = Builder(document);
  index_->bindings = objectMember(builder, "fieldBindings");
  index_->nodes = objectMember(builder, "variableMemberNodes");
}

variableResolver::~variableResolver() = default;

base::Result<std::string> variableResolver::resolve(std::string_view text, bool write) const {
  const variableRef ref = variableReference(text);
  // Text that is not a reference is returned as it is, so plain node addresses pass through
  // resolve unchanged.
  if (!ref.Found) return std::string(text);
  const index::root& root = index_->find(ref.ID);
  if (!root.known) {
    return std::unexpected(AsError(Issue{
        {}, kUnknownVariable + std::string(ref.ID), kMissingVariableCode, std::string(ref.ID)}));
  }
  // An Internal variable has no node, so it resolves to an empty address even when bindings exist
  // for it.
  if (root.internal) return std::string();
  const std::string_view read = root.read, written = root.write;
  // Without its own write address, a variable is written at its read address.
  const bool writing = write && !written.empty();
  const std::string_view chosen = writing ? written : read;
  const bool stringNode = writing ? root.writeString : root.readString;
  // A root that is itself a variable reference fails with the id put in place of "%s". Such a root
  // is never followed further.
  if (variableReference(chosen).Found) {
    std::string message(kVariableRootNotAddress);
    return base::Fail(message.replace(message.find("%s"), 2, ref.ID));
  }
  // A whole-variable reference, or a variable with no address on the chosen side, gives the root
  // as it is, which may be empty.
  if (ref.Member.empty() || chosen.empty()) return std::string(chosen);
  const json::Value* alias = objectMember(root.nodes, ref.Member);
  // Aliases apply to reads, and to writes only when the variable writes where it reads. A distinct
  // write root gets its member composed instead, so the write never lands on a read-side alias.
  if (alias != nullptr && (!write || written.empty() || written == read)) {
    // An alias with an address of its own for writing is written there.
    if (write) {
      std::string_view own = trimText(json::TextMember(alias, "writeNodeId"));
      if (!own.empty()) return std::string(own);
    }
    return std::string(json::TextMember(alias, "nodeId"));
  }
  std::string_view element;
  std::optional<std::string_view> rest;
  // Example: read root "ns=2;s=Motor" with member "speed" gives "ns=2;s=Motor.speed" when the root
  // is a string node address, and an empty result otherwise.
  if (!LeadingIndex(ref.Member, element, rest)) return AppendMember(chosen, ref.Member, stringNode);
  // An index cannot make or unmake a string node address: the answer for the root holds.
  std::string indexed = std::string(chosen).append(element);
  if (!rest) return indexed;
  return AppendMember(indexed, *rest, stringNode);
}

base::Result<json::Value> variableResolver::fieldBinding(const json::Value& binding) const {
  // The binding is deep-copied first and each side is rewritten in the copy. Any failure returns
  // the error alone, never a half-resolved copy.
  base::Result<json::Value> copy = cloneJSON(binding);
  if (!copy) return copy;
  // The read reference comes from the original binding, which the copy mirrors; the write side
  // falls back to it when it has no nodeId of its own.
  const std::string_view read = json::TextMember(objectMember(&binding, "read"), "nodeId");
  // A side that is missing or not an object is left as copied.
  if (json::Value* side = editMember(&*copy, "read"); side != nullptr && side->IsObject()) {
    base::Result<std::string> address = resolve(read, false);
    if (!address) return std::unexpected(address.error());
    side->Obj().Set("nodeId", json::Value::String(*address));
  }
  if (json::Value* side = editMember(&*copy, "write"); side != nullptr && side->IsObject()) {
    std::string_view own = json::TextMember(objectMember(&binding, "write"), "nodeId");
    base::Result<std::string> address = resolve(own.empty() ? read : own, true);
    if (!address) return std::unexpected(address.error());
    side->Obj().Set("nodeId", json::Value::String(*address));
  }
  return copy;
}

base::Result<std::string> resolveVariableNode(const json::Value& document, std::string_view text,
                                              bool write) {
  // Non-references return before any resolver, and so any index, is built.
  if (!variableReference(text).Found) return std::string(text);
  return variableResolver(document).resolve(text, write);
}

base::Result<json::Value> resolveFieldBinding(const json::Value& document,
                                              const json::Value& binding) {
  // Each call indexes the document again; a variableResolver kept across many bindings indexes it
  // only once.
  return variableResolver(document).fieldBinding(binding);
}

namespace {

// A copy of `v` with every variable reference resolved, members in ascending key order, so the
// first failure in that order is the one returned.
base::Result<json::Value> ResolvedCopy(const variableResolver& resolver, const json::Value& v,
                                       bool write) {
  if (v.IsString()) {
    if (!variableReference(v.Str()).Found) return v;
    base::Result<std::string> address = resolver.resolve(v.Str(), write);
    if (!address) return std::unexpected(address.error());
    return json::Value::String(*address);
  }
  if (v.IsArray()) {
    json::Value out = json::Value::NewArray(v.Arr().size());
    for (const json::Value& item : v.Arr()) {
      base::Result<json::Value> copy = ResolvedCopy(resolver, item, write);
      if (!copy) return copy;
      out.Arr().push_back(std::move(*copy));
    }
    return out;
  }
  if (v.IsObject()) {
    json::Value out = json::Value::NewObject(v.Obj().size());
    for (const json::Member& m : v.Obj()) {
      // The write flag only ever turns on going down: everything under a "write" key, and the
      // value of "writeNodeId", resolves for writing at any depth.
      const bool below = write || m.Key() == "write" || m.Key() == "writeNodeId";
      base::Result<json::Value> copy = ResolvedCopy(resolver, m.value, below);
      if (!copy) return copy;
      out.Obj().Append(m.key, std::move(*copy));
    }
    return out;
  }
  return v;
}

}  // namespace

base::Result<json::Value> resolvedBuilder(const json::Value& document, const json::Value& builder) {
  const variableResolver resolver(document);
  // The order is: resolve the whole tree, normalise it through the contract, then override field
  // bindings and add member aliases in the normalised result.
  base::Result<json::Value> copy = ResolvedCopy(resolver, builder, false);
  if (!copy) return copy;
  base::Result<json::Value> out = Parse("configurationBuilderSchema", *copy);
  if (!out) return out;
  // Field bindings are resolved again from the original builder because fieldBinding gives a write
  // side without a nodeId the read reference resolved for writing, which the generic copy leaves
  // out. A failure here aborts even when the parsed result has no "fieldBindings".
  if (const json::Value* own = objectMember(&builder, "fieldBindings")) {
    json::Value* bindings = editMember(&*out, "fieldBindings");
    for (const json::Member& m : own->Obj()) {
      base::Result<json::Value> resolved = resolver.fieldBinding(m.value);
      if (!resolved) return resolved;
      if (bindings != nullptr && bindings->IsObject()) {
        bindings->Obj().Set(m.key, std::move(*resolved));
      }
    }
  }
  const json::Value* aliases = objectMember(&builder, "variableMemberAliases");
  const json::Value* recipes = objectMember(&builder, "recipeBindings");
  json::Value* resolvedRecipes = editMember(&*out, "recipeBindings");
  // Without aliases, recipe bindings or a resolved recipe object, the parsed builder is returned
  // as it is.
  if (aliases == nullptr || recipes == nullptr || resolvedRecipes == nullptr) return out;
  for (const json::Member& recipe : recipes->Obj()) {
    if (!recipe.value.IsObject()) continue;
    json::Value* target = editMember(resolvedRecipes, recipe.Key());
    for (const json::Member& entry : recipe.value.Obj()) {
      const variableRef ref = variableReference(json::TextMember(&entry.value, "nodeId"));
      // Only entries that reference a whole variable get aliases; member references are left
      // alone.
      if (!ref.Found || !ref.Member.empty()) continue;
      // An alias value that is absent or null adds nothing.
      const json::Value* own = json::NonNullMember(aliases, ref.ID);
      json::Value* binding = editMember(target, entry.Key());
      if (own == nullptr || binding == nullptr || !binding->IsObject()) continue;
      binding->Obj().Set("memberAliases", deepCopy(*own));
    }
  }
  return out;
}

namespace {

// One binding of an element or a member: "read" and, when `writable`, "write".
base::Result<json::Value> MemberBinding(const variableResolver& resolver,
                                        const std::string& reference, const json::Value* dataType,
                                        bool writable) {
  base::Result<std::string> read = resolver.resolve(reference, false);
  if (!read) return std::unexpected(read.error());
  json::Value binding = json::Value::NewObject(2);
  json::Value side = json::Value::NewObject(4);
  side.Obj().Set("nodeId", json::Value::String(*read));
  if (dataType != nullptr) side.Obj().Set("dataType", *dataType);
  side.Obj().Set("scale", json::Value::Int(1));
  side.Obj().Set("offset", json::Value::Int(0));
  binding.Obj().Set("read", std::move(side));
  if (!writable) return binding;
  base::Result<std::string> written = resolver.resolve(reference, true);
  if (!written) return std::unexpected(written.error());
  json::Value write = json::Value::NewObject(2);
  write.Obj().Set("nodeId", json::Value::String(*written));
  if (dataType != nullptr) write.Obj().Set("dataType", *dataType);
  binding.Obj().Set("write", std::move(write));
  return binding;
}

// An index of an element of an array of structures: an optional minus sign and digits.
bool ElementIndex(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

base::Status expandVariableBindings(const json::Value& document, json::Value& builder,
                                    const std::vector<std::string>& ids) {
  // A non-object builder is left untouched and counts as success.
  if (!builder.IsObject()) return {};
  const json::Value* configuration = Configuration(document);
  const json::Array& parameters = listMember(configuration, "parameters");
  const json::Value expanded = expandedConfigParameters(document, ids);
  // The expanded entries below each variable with elements or members, in list order: one pass
  // over the list instead of one per variable.
  std::unordered_map<std::string_view, std::vector<const json::Value*>> below;
  for (const json::Value& p : parameters) {
    if (isTrue(&p, "isArray") || isTrue(&p, "structured")) {
      below.try_emplace(json::TextMember(&p, "id"));
    }
  }
  // Returning here means a configuration without arrays or structures leaves the builder
  // untouched, without even an empty "fieldBindings".
  if (below.empty()) return {};
  for (const json::Value& entry : listOf(&expanded)) {
    std::string_view id = json::TextMember(&entry, "id");
    // Every dotted prefix of an entry's id is tried. "Motors.2.axis" lands under "Motors" and, if
    // it is also a listed variable, under "Motors.2".
    for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
      if (auto it = below.find(id.substr(0, dot)); it != below.end()) it->second.push_back(&entry);
    }
  }
  json::Value* bindings = builder.Find("fieldBindings");
  if (bindings == nullptr || !bindings->IsObject()) {
    // A missing or non-object "fieldBindings" is replaced by an empty object.
    bindings = &builder.Obj().Set("fieldBindings", json::Value::NewObject());
  }
  const variableResolver resolver(document);
  const FirstByID types(listMember(configuration, "variableTypes"));
  // The bindings join the sorted object in one merge, also when a failure ends the expansion:
  // inserting them one by one would move its members every time.
  std::vector<json::Member> added;
  // The destructor runs on every return below, including failures. It puts the existing members
  // first and then the added ones in the order they were created.
  struct merge {
    json::Value& bindings;
    std::vector<json::Member>& added;
    ~merge() {
      if (added.empty()) return;
      std::vector<json::Member> all(bindings.Obj().begin(), bindings.Obj().end());
      all.insert(all.end(), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
      bindings.Obj().Assign(all);
    }
  } merged{*bindings, added};
  auto store = [&](const json::Value& entry, const std::string& reference,
                   const json::Value* dataType, bool writable) -> base::Status {
    base::Result<json::Value> binding = MemberBinding(resolver, reference, dataType, writable);
    if (!binding) return std::unexpected(binding.error());
    // The binding is stored under the expanded entry's own id value.
    added.push_back({*entry.Find("id"), std::move(*binding)});
    return {};
  };
  for (const json::Value& p : parameters) {
    // Internal variables get no generated bindings, matching resolve(), which gives them no
    // address.
    if (json::TextMember(&p, "source") == "internal") continue;
    const std::string_view id = json::TextMember(&p, "id");
    auto found = below.find(id);
    if (found == below.end()) continue;
    const std::vector<const json::Value*>& entries = found->second;
    const std::string root = std::string(kScheme).append(id);
    if (!isTrue(&p, "structured")) {
      for (const json::Value* entry : entries) {
        std::string_view rest = json::TextMember(entry, "id").substr(id.size() + 1);
        if (!canonicalMemberIndex(rest)) continue;
        const std::string path = std::string("[").append(rest).append("]");
        if (base::Status s = store(*entry, root + "#" + path, entry->Find("dataType"),
                                   variableMemberWritable(document, p, path, true));
            !s) {
          return s;
        }
      }
      continue;
    }
    const json::Value* type = types.find(json::TextMember(&p, "typeId"));
    // A structure whose typeId names no declared type gets no member bindings.
    if (type == nullptr) continue;
    const bool array = isTrue(&p, "isArray");
    // The entries below the variable by the dotted member path they name.
    std::unordered_map<std::string_view,
                       std::vector<std::pair<std::string_view, const json::Value*>>>
        byMember;
    for (const json::Value* entry : entries) {
      std::string_view rest = json::TextMember(entry, "id").substr(id.size() + 1);
      // For a single structure the whole rest is the member path and the element is empty.
      if (!array) {
        byMember[rest].emplace_back(std::string_view(), entry);
        continue;
      }
      size_t dot = rest.find('.');
      // For an array of structures, "2.axis.x" splits into element "2" and member "axis.x".
      // Entries with no dot or a non-index first part are dropped.
      if (dot == std::string_view::npos || !ElementIndex(rest.substr(0, dot))) continue;
      byMember[rest.substr(dot + 1)].emplace_back(rest.substr(0, dot), entry);
    }
    for (const json::Value& member : listMember(type, "members")) {
      const json::Value* dataType = json::StringMember(&member, "dataType");
      // Only scalar members with a non-empty string dataType are bound; array members are skipped.
      if (dataType == nullptr || dataType->Str().empty() || isTrue(&member, "isArray")) continue;
      const std::string_view path = json::TextMember(&member, "path");
      auto matched = byMember.find(DottedMemberPath(path));
      if (matched == byMember.end()) continue;
      for (const auto& [element, entry] : matched->second) {
        // A single structure has one entry per member: the first of its id.
        std::string memberPath =
            array ? std::string("[").append(element).append("].").append(path) : std::string(path);
        if (base::Status s = store(
                *entry, root + "#" + memberPath, dataType,
                variableMemberWritable(document, p, memberPath, !isFalse(&member, "writable")));
            !s) {
          return s;
        }
        // With a single structure only the first entry matching a member path is bound.
        if (!array) break;
      }
    }
  }
  return {};
}

base::Result<json::Value> storedExpandedBuilder(const json::Value& document) {
  const json::Value* stored =
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  // An absent stored builder is resolved as an empty object. The contract can then fill its
  // defaults before expansion adds any generated bindings.
  base::Result<json::Value> builder =
      resolvedBuilder(document, stored != nullptr ? *stored : json::Value::NewObject());
  if (!builder) return builder;
  if (base::Status s = expandVariableBindings(document, *builder, {}); !s) {
    return std::unexpected(s.error());
  }
  return builder;
}

}  // namespace authoring
