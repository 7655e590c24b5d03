/*
 * Resolves the declared inputs of a component scope and substitutes them into widget JSON.
 * resolveBuilderScope builds a scopeState, checks the declarations, resolves each name once and
 * returns a lookup that answers from its cache or falls back to the enclosing lookup.
 * substituteBuilderScope walks a value with the substitution class, replacing input, property and
 * indexed sources and rebuilding reference tables. Along the way it renders @-references in
 * expression texts through builderScopedExpression, which turns a resolved value into an operand
 * name and stores the source in the matching table. Declarations may refer to each other and
 * resolve on demand, with a stack that catches cycles.
 */
#include "core/authoring/builder/builderscope.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/builder/localstate.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"
#include "core/machineexpr/expression.h"

namespace authoring {

namespace {

using Status = base::Status;

// Adapters between std::string_view and RE2's string piece.
re2::StringPiece Piece(std::string_view s) { return {s.data(), s.size()}; }
std::string_view View(re2::StringPiece s) { return {s.data(), s.size()}; }

// An empty lookup answers "not found" rather than failing.
base::Result<builderFound> Look(const builderLookup& lookup, std::string_view name) {
  if (!lookup) return builderFound{};
  return lookup(name);
}

// Fills the first "%s" with `a`, then the next "%s" found with `b`. A pattern without placeholders
// is returned unchanged.
std::string Replace2(std::string_view pattern, std::string_view a, std::string_view b) {
  std::string out(pattern);
  if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, a);
  if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, b);
  return out;
}

// An object without `mode` (or with mode null) that has both `kind` and `id`.
bool ResourceReference(const json::Value* v) {
  return v != nullptr && v->IsObject() && json::NonNullMember(v, "mode") == nullptr &&
         v->Find("kind") != nullptr && v->Find("id") != nullptr;
}
bool VariableReference(const json::Value* v) {
  return ResourceReference(v) && json::TextMember(v, "kind") == "variable";
}

// The parameter-source form to which variable references are lowered:
// {"mode":"parameter","parameterId":id}.
json::Value ParameterSource(std::string_view id) {
  json::Value source = json::Value::NewObject(2);
  source.Obj().Set("mode", json::Value::String("parameter"));
  source.Obj().Set("parameterId", json::Value::String(id));
  return source;
}

// The error carries the missing id both in its message and as a separate field, with its own code,
// so callers can tell this failure apart.
std::unexpected<base::Error> MissingVariable(std::string_view id) {
  return std::unexpected(AsError(Issue{
      {}, kUnknownVariableReference + std::string(id), kMissingVariableCode, std::string(id)}));
}

// A shallow copy of an object without the member `key`.
json::Value Without(const json::Value& object, std::string_view key) {
  json::Value out = json::Value::NewObject(object.Obj().size());
  for (const json::Member& m : object.Obj()) {
    if (m.Key() != key) out.Obj().Append(m.key, m.value);
  }
  return out;
}

// Calls `each(begin, end, groups...)` for every match of `re` in `text`, left to right.
template <class F>
void EachMatch(std::string_view text, const RE2& re, F each) {
  // Only the whole match and at most two groups are filled, fewer when the pattern has fewer
  // groups.
  re2::StringPiece groups[3];
  const int n = std::min(re.NumberOfCapturingGroups() + 1, 3);
  size_t at = 0;
  while (at <= text.size() && re.Match(Piece(text), at, text.size(), RE2::UNANCHORED, groups, n)) {
    const size_t begin = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = begin + groups[0].size();
    each(begin, end, groups);
    // After an empty match the search moves one character past it, so a pattern that can match
    // empty cannot loop forever. `at` then exceeds text.size() and the loop ends.
    at = end > begin ? end : end + 1;
  }
}

// The operand names of an expression text.
void Operands(std::string_view text, builderOperands& named) {
  // Without a $ there can be no operand, so the regex is skipped.
  if (text.find('$') == std::string_view::npos) return;
  EachMatch(text, SharedPatterns().dollar_operand,
            [&](size_t, size_t, const re2::StringPiece* g) { named.emplace(View(g[1])); });
}

// A name is taken when the expression already uses it or the table already holds it.
bool Taken(const builderOperands& named, const json::Value* table, std::string_view name) {
  return named.contains(name) ||
         (table != nullptr && table->IsObject() && table->Obj().Contains(name));
}

// `table` as an object to write to: a table is null until its first entry.
json::Object& Entries(json::Value& table) {
  if (!table.IsObject()) table = json::Value::NewObject();
  return table.Obj();
}

// The first of prefix + "0", "1", ... that neither `named` nor `table` holds.
std::string FreeName(std::string_view prefix, const builderOperands& named,
                     const json::Value* table) {
  // For example, with "builderProperty0" taken this returns "builderProperty1".
  for (int n = 0;; ++n) {
    std::string name = std::string(prefix) + std::to_string(n);
    if (!Taken(named, table, name)) return name;
  }
}

// The tables of one object under substitution; each stays null until its first entry.
struct operandTables {
  // named collects every operand name in use, both from the expression and generated, so new names
  // never clash.
  json::Value local, properties, indexed, lists;
  builderOperands named;
};

// Units for which a dimension with no value written collapses to "auto".
bool BoxUnit(std::string_view unit) {
  return unit == "px" || unit == "percent" || unit == "fr" || unit == "em" || unit == "rem" ||
         unit == "vw" || unit == "vh";
}

// True when substitution cannot change `v` beyond copying it: no input or indexed source, no
// resource property of an input, no reference table and no @-reference in an expression text
// anywhere below it. Such a value is copied whole, which is much cheaper than rebuilding it.
bool Plain(const json::Value& v) {
  if (v.IsArray()) {
    for (const json::Value& e : v.Arr()) {
      if (!Plain(e)) return false;
    }
    return true;
  }
  if (!v.IsObject()) return true;
  for (const json::Member& m : v.Obj()) {
    const std::string_view key = m.Key();
    // initialValue is skipped here because object() copies it untouched.
    if (key == "initialValue") continue;
    if (key == "mode" && m.value.IsString()) {
      const std::string_view mode = m.value.Str();
      if (mode == "input" || mode == "property" || mode == "indexed-path" ||
          mode == "indexed-parameter") {
        return false;
      }
    }
    if (key == "properties" || key == "indexedReferences" || key == "listReferences" ||
        key == "localReferences") {
      return false;
    }
    if (m.value.IsString()) {
      if ((key == "expression" || key.ends_with("Expression")) &&
          m.value.Str().find('@') != std::string_view::npos) {
        return false;
      }
      continue;
    }
    if (!Plain(m.value)) return false;
  }
  return true;
}

// One walk over a value, dispatched on each object's mode. It holds the lookup and context by
// reference, so it must not outlive them; substituteBuilderScope uses it only as a temporary.
class substitution {
 public:
  substitution(const builderLookup& lookup, const builderContext& context)
      : lookup_(lookup), context_(context) {}

  // `lower` asks for variable references reached through inputs to become parameter sources. It is
  // passed down, but turned off below inputBindings and component and for the properties table.
  base::Result<builderValue> value(const json::Value& v, bool lower) {
    if (v.IsArray()) {
      const json::Array& in = v.Arr();
      json::Value out = json::Value::NewArray(in.size());
      for (const json::Value& e : in) {
        base::Result<builderValue> s = value(e, lower);
        if (!s) return s;
        // An element that substitutes to nothing becomes null, so array positions stay aligned.
        out.Arr().push_back(*s ? std::move(**s) : json::Value());
      }
      return builderValue(std::move(out));
    }
    if (!v.IsObject()) return builderValue(v);
    const std::string_view mode = json::TextMember(&v, "mode");
    if (mode == "property" && json::TextMember(&v, "kind") == "input") return property(v);
    if (mode == "input") return input(v, lower);
    if (mode == "indexed-path") return indexedPath(v);
    // indexed-parameter needs its own handling only when its index is an input. Otherwise it is
    // rebuilt like any other object.
    if (mode == "indexed-parameter") {
      const json::Value* index = v.Find("index");
      if (index != nullptr && index->IsObject() && json::TextMember(index, "mode") == "input") {
        return indexedParameter(v, *index);
      }
    }
    return object(v, lower);
  }

 private:
  // Resolves a property source against the input its id names. A list input is copied with this
  // source's property set. Any other input supplies the resource's kind and id: from a resource
  // reference, from a parameter source for a variable input, or from a plain string id with the
  // declared inputKind.
  base::Result<builderValue> property(const json::Value& v) {
    const std::string_view id = json::TextMember(&v, "id");
    base::Result<builderFound> found = Look(lookup_, id);
    if (!found) return std::unexpected(found.error());
    const json::Value* given = found->value ? &*found->value : nullptr;
    if (given != nullptr && given->IsObject() && json::TextMember(given, "mode") == "list") {
      json::Value out = deepCopy(*given);
      const json::Value* property = v.Find("property");
      out.Obj().Set("property", property != nullptr ? *property : json::Value());
      return builderValue(std::move(out));
    }
    const std::string_view inputKind = json::TextMember(&v, "inputKind");
    json::Value kind, resource;
    if (ResourceReference(given)) {
      kind = *given->Find("kind");
      resource = *given->Find("id");
    } else if (given != nullptr && json::TextMember(given, "mode") == "parameter" &&
               inputKind == "variable") {
      kind = json::Value::String("variable");
      resource = json::Value::String(json::TextMember(given, "parameterId"));
    } else if (given != nullptr && given->IsString() && !inputKind.empty()) {
      kind = json::Value::String(inputKind);
      resource = *given;
    } else {
      return base::Fail(kUnresolvedProperty + std::string(id));
    }
    // inputKind is dropped because kind now holds the resolved kind.
    json::Value out = Without(v, "inputKind");
    out.Obj().Set("kind", std::move(kind));
    out.Obj().Set("id", std::move(resource));
    return builderValue(std::move(out));
  }

  // An unknown name fails, but a known name with no value gives absentBuilderInput. A member path
  // is first resolved into a variable member reference.
  base::Result<builderValue> input(const json::Value& v, bool lower) {
    const std::string_view name = json::TextMember(&v, "name");
    base::Result<builderFound> found = Look(lookup_, name);
    if (!found) return std::unexpected(found.error());
    if (!found->found) return base::Fail(kUnknownScopeInput + std::string(name));
    builderValue value = std::move(found->value);
    if (const std::string_view member = json::TextMember(&v, "member"); !member.empty()) {
      base::Result<json::Value> resolved = builderInputMember(context_.document, value, member);
      if (!resolved) return std::unexpected(resolved.error());
      value = std::move(*resolved);
    }
    if (!value) return absentBuilderInput;
    // For example {"kind":"variable","id":"speed"} becomes
    // {"mode":"parameter","parameterId":"speed"} when lowering.
    if (lower && VariableReference(&*value)) {
      return builderValue(ParameterSource(json::TextMember(&*value, "id")));
    }
    return builderValue(deepCopy(*value));
  }

  // Substitutes only the index of each "index" step, lowered, and copies other steps. The result
  // is then normalised by the schema. A step whose index substitutes to nothing loses its index
  // member.
  base::Result<builderValue> indexedPath(const json::Value& v) {
    json::Value copy = Without(v, "path");
    if (const json::Value* path = v.Find("path"); path != nullptr && path->IsArray()) {
      json::Value steps = json::Value::NewArray(path->Arr().size());
      for (const json::Value& step : path->Arr()) {
        if (!step.IsObject() || json::TextMember(&step, "kind") != "index") {
          steps.Arr().push_back(step);
          continue;
        }
        json::Value rebuilt = Without(step, "index");
        if (const json::Value* index = step.Find("index")) {
          base::Result<builderValue> s = value(*index, true);
          if (!s) return s;
          if (*s) rebuilt.Obj().Set("index", std::move(**s));
        }
        steps.Arr().push_back(std::move(rebuilt));
      }
      copy.Obj().Set("path", std::move(steps));
    } else if (path != nullptr) {
      copy.Obj().Set("path", *path);
    }
    base::Result<json::Value> parsed = Parse("indexedPathSourceSchema", copy);
    if (!parsed) return std::unexpected(parsed.error());
    return builderValue(std::move(*parsed));
  }

  // The index input must be known. Its value may not be a boolean or another indexed source, and a
  // variable reference becomes a parameter source. A known input with no value leaves the index
  // out.
  base::Result<builderValue> indexedParameter(const json::Value& v, const json::Value& index) {
    base::Result<builderFound> found = Look(lookup_, json::TextMember(&index, "name"));
    if (!found) return std::unexpected(found.error());
    if (!found->found) return base::Fail(kUnknownIndexedInput);
    json::Value copy = Without(v, "index");
    if (found->value) {
      const json::Value& given = *found->value;
      const std::string_view mode = json::TextMember(&given, "mode");
      if (given.IsBool() || mode == "indexed-parameter" || mode == "indexed-path") {
        return base::Fail(kIndexedSelector);
      }
      copy.Obj().Set("index", VariableReference(&given)
                                  ? ParameterSource(json::TextMember(&given, "id"))
                                  : deepCopy(given));
    }
    base::Result<json::Value> parsed = Parse("indexedParameterSourceSchema", copy);
    if (!parsed) return std::unexpected(parsed.error());
    return builderValue(std::move(*parsed));
  }

  // Rebuilds one reference table of `v` into `into`, each value substituted.
  Status table(const json::Value& v, std::string_view key, bool lower, json::Value& into) {
    // An entry whose value substitutes to nothing is dropped. Entries creates the table on its
    // first kept entry.
    const json::Value* given = objectMember(&v, key);
    if (given == nullptr) return {};
    for (const json::Member& m : given->Obj()) {
      base::Result<builderValue> s = value(m.value, lower);
      if (!s) return std::unexpected(s.error());
      if (*s) Entries(into).Append(m.key, std::move(**s));
    }
    return {};
  }

  base::Result<builderValue> object(const json::Value& v, bool lower) {
    const json::Object& members = v.Obj();
    // One pass over the sorted members finds what the rules below look at.
    const json::Value* expression = nullptr;
    const json::Value* unit = nullptr;
    // dimensionKeys stays true only while every key is unit, value, offset or reference.
    bool hasTables = false, hasValue = false, dimensionKeys = true;
    for (const json::Member& m : members) {
      const std::string_view key = m.Key();
      if (key == "expression") expression = &m.value;
      if (key == "unit") unit = &m.value;
      hasValue = hasValue || key == "value";
      hasTables = hasTables || key == "localReferences" || key == "properties" ||
                  key == "indexedReferences" || key == "listReferences";
      dimensionKeys = dimensionKeys &&
                      (key == "unit" || key == "value" || key == "offset" || key == "reference");
    }
    operandTables tables;
    // Operand names already in the expression are reserved before any name is generated.
    if (expression != nullptr && expression->IsString()) Operands(expression->Str(), tables.named);
    // The tables are rebuilt before the members so that rendering @-references can add entries to
    // them. localReferences is copied, not substituted.
    if (hasTables) {
      if (const json::Value* local = objectMember(&v, "localReferences")) {
        tables.local = deepCopy(*local);
      }
      if (Status s = table(v, "properties", false, tables.properties); !s) {
        return std::unexpected(s.error());
      }
      if (Status s = table(v, "indexedReferences", true, tables.indexed); !s) {
        return std::unexpected(s.error());
      }
      if (Status s = table(v, "listReferences", true, tables.lists); !s) {
        return std::unexpected(s.error());
      }
    }
    json::Value out = json::Value::NewObject(members.size());
    bool wroteValue = false;
    for (const json::Member& m : members) {
      const std::string_view key = m.Key();
      if (key == "initialValue") {
        out.Obj().Append(m.key, deepCopy(m.value));
        continue;
      }
      // An expression text without @ is kept verbatim. One with @ has each reference rendered.
      if (m.value.IsString() && (key == "expression" || key.ends_with("Expression"))) {
        if (m.value.Str().find('@') == std::string_view::npos) {
          out.Obj().Append(m.key, m.value);
          continue;
        }
        base::Result<std::string> text = references(m.value.Str(), tables);
        if (!text) return std::unexpected(text.error());
        out.Obj().Append(m.key, json::Value::String(*text));
        continue;
      }
      // The tables are written after the loop, from their rebuilt and extended forms.
      if (key == "properties" || key == "indexedReferences" || key == "listReferences" ||
          key == "localReferences") {
        continue;
      }
      // A plain subtree is cloned whole, without walking it.
      if ((m.value.IsObject() || m.value.IsArray()) && Plain(m.value)) {
        out.Obj().Append(m.key, m.value.Clone());
        continue;
      }
      const bool keep = lower && key != "inputBindings" && key != "component";
      base::Result<builderValue> s = value(m.value, keep);
      if (!s) return s;
      if (*s) {
        wroteValue = wroteValue || key == "value";
        out.Obj().Append(m.key, std::move(**s));
      }
    }
    {
      // Empty tables are left out, so a table that was null stays absent.
      for (auto [key, table] :
           {std::pair<std::string_view, json::Value*>{"properties", &tables.properties},
            {"indexedReferences", &tables.indexed},
            {"listReferences", &tables.lists},
            {"localReferences", &tables.local}}) {
        if (table->IsObject() && !table->Obj().empty()) out.Obj().Set(key, std::move(*table));
      }
    }
    // A dimension such as {"unit":"px","value":<input>} whose value input is absent collapses to
    // the string "auto" rather than to an object without a value.
    if (hasValue && !wroteValue && dimensionKeys && unit != nullptr && unit->IsString() &&
        BoxUnit(unit->Str())) {
      return builderValue(json::Value::String("auto"));
    }
    return builderValue(std::move(out));
  }

  // `text` with every @-reference rendered; a reference that fails stays as written, and the
  // last failure is returned once the whole text has been processed.
  base::Result<std::string> references(std::string_view text, operandTables& tables) {
    std::string out;
    size_t copied = 0;
    std::optional<base::Error> failure;
    EachMatch(text, SharedPatterns().scope_reference,
              [&](size_t begin, size_t end, const re2::StringPiece* g) {
                base::Result<std::string> rendered = reference(View(g[1]), View(g[2]), tables);
                // A failed match is not copied, and the failure is kept until the end.
                if (!rendered) {
                  failure = rendered.error();
                  return;
                }
                out.append(text.substr(copied, begin - copied));
                out += *rendered;
                copied = end;
              });
    if (failure) return std::unexpected(std::move(*failure));
    out.append(text.substr(copied));
    return out;
  }

  // An unknown name is treated as absent rather than failing here. A member such as ".x" or "x" is
  // resolved into a variable member reference. The value then becomes expression text through
  // builderScopedExpression, which may add entries to the tables.
  base::Result<std::string> reference(std::string_view name, std::string_view member,
                                      operandTables& tables) {
    base::Result<builderFound> found = Look(lookup_, name);
    if (!found) return std::unexpected(found.error());
    builderValue value = found->found ? std::move(found->value) : std::nullopt;
    if (member.starts_with('.')) member.remove_prefix(1);
    if (!member.empty()) {
      base::Result<json::Value> resolved = builderInputMember(context_.document, value, member);
      if (!resolved) return std::unexpected(resolved.error());
      value = std::move(*resolved);
    }
    return builderScopedExpression(value, tables.properties, tables.named, tables.indexed,
                                   tables.lists, &tables.local);
  }

  // Owned by the caller of substituteBuilderScope.
  const builderLookup& lookup_;
  const builderContext& context_;
};

// The state of one scope: its declarations, the bindings of the instance, the cache of resolved
// names and the names being resolved.
class scopeState {
 public:
  scopeState(json::Value declarations, json::Value bindings, builderLookup enclosing,
             builderContext context)
      : declarations_(std::move(declarations)),
        bindings_(std::move(bindings)),
        enclosing_(std::move(enclosing)),
        context_(std::move(context)) {}

  // Indexes the declarations by name in their order, and fails on a duplicate name. A local
  // declaration needs an owner id, an id unique among locals, and a number, boolean or string
  // type, with no typeId and no isArray. The names view text inside declarations_, which must not
  // change afterwards.
  Status declare() {
    const std::string_view owner =
        context_.localOwnerID ? std::string_view(*context_.localOwnerID) : std::string_view();
    std::vector<std::string_view> localIDs;
    for (const json::Value& d : listOf(&declarations_)) {
      const std::string_view name = json::TextMember(&d, "name");
      if (json::TextMember(&d, "storage") == "local") {
        const std::string_view id = json::TextMember(&d, "id");
        const std::string_view type = json::TextMember(&d, "type");
        if (owner.empty() || id.empty() ||
            std::find(localIDs.begin(), localIDs.end(), id) != localIDs.end() ||
            (type != "number" && type != "boolean" && type != "string") ||
            json::MemberOf(&d, "typeId") != nullptr || isTrue(&d, "isArray")) {
          return base::Fail(kLocalDeclaration);
        }
        localIDs.push_back(id);
      }
      if (!byName_.emplace(name, &d).second) {
        return base::Fail(kDuplicateInput + std::string(name));
      }
      order_.push_back(name);
    }
    return {};
  }

  // Resolves every declaration in order when the scope is built, so any error surfaces then and
  // later lookups hit the cache.
  Status resolveAll() {
    for (std::string_view name : order_) {
      if (base::Result<builderFound> r = lookup(name); !r) return std::unexpected(r.error());
    }
    return {};
  }

  // Undeclared names go to the enclosing lookup. A declared name resolves once and is cached.
  // While it resolves, its name sits on stack_, so a declaration that reaches itself fails with
  // the chain, e.g. "a -> b -> a".
  base::Result<builderFound> lookup(std::string_view name) {
    auto declared = byName_.find(name);
    if (declared == byName_.end()) return Look(enclosing_, name);
    if (auto cached = cache_.find(name); cached != cache_.end()) {
      return builderFound{cached->second, true};
    }
    if (std::find(stack_.begin(), stack_.end(), name) != stack_.end()) {
      std::string chain;
      for (std::string_view s : stack_) chain += std::string(s) + " -> ";
      return base::Fail(kCircularVariable + chain + std::string(name));
    }
    stack_.push_back(name);
    base::Result<builderValue> value = resolve(name, *declared->second);
    stack_.pop_back();
    if (!value) return std::unexpected(value.error());
    // Failures are not cached, so a failing name is tried again on each lookup.
    cache_.emplace(name, *value);
    return builderFound{std::move(*value), true};
  }

 private:
  base::Result<builderValue> resolve(std::string_view name, const json::Value& declaration) {
    // Defaults resolve against this scope itself, so one input's default may use another input.
    const builderLookup self = [this](std::string_view n) { return lookup(n); };
    const json::Value bare = Without(declaration, "default");
    const std::string_view type = json::TextMember(&declaration, "type");
    // A local declaration ignores bindings. Its default, or else 0, false or "" by type, is
    // substituted and checked against the type. It then becomes a local slot whose id comes from
    // the owner and the declaration id.
    if (json::TextMember(&declaration, "storage") == "local") {
      const json::Value* given = json::NonNullMember(&declaration, "default");
      json::Value start = given != nullptr    ? *given
                          : type == "number"  ? json::Value::Int(0)
                          : type == "boolean" ? json::Value::Bool(false)
                                              : json::Value::String("");
      base::Result<builderValue> substituted = substituteBuilderScope(start, self, false, context_);
      if (!substituted) return substituted;
      base::Result<std::optional<json::Value>> value =
          builderInputValue(bare, *substituted ? &**substituted : nullptr);
      if (!value) return std::unexpected(value.error());
      const json::Value* v = *value ? &**value : nullptr;
      const bool suits = v != nullptr && ((type == "number" && v->IsNumber()) ||
                                          (type == "string" && v->IsString()) ||
                                          (type == "boolean" && v->IsBool()));
      if (!suits) return base::Fail(kLocalInitial);
      json::Value slot = json::Value::NewObject(4);
      slot.Obj().Set("initialValue", *v);
      slot.Obj().Set("mode", json::Value::String("local"));
      slot.Obj().Set("slotId", json::Value::String(
                                   localSlotID(context_.localOwnerID ? *context_.localOwnerID : "",
                                               json::TextMember(&declaration, "id"))));
      slot.Obj().Set("type", json::Value::String(type));
      return builderValue(std::move(slot));
    }
    // Otherwise a binding from the instance wins and is resolved in the enclosing scope, where it
    // was written. A default resolves in this scope, and with neither the value is absent.
    base::Result<builderValue> substituted;
    const json::Value* bound = bindings_.IsObject() ? bindings_.Find(name) : nullptr;
    if (bound != nullptr) {
      substituted = substituteBuilderScope(*bound, enclosing_, false, context_);
    } else if (const json::Value* given = json::MemberOf(&declaration, "default")) {
      substituted = substituteBuilderScope(*given, self, false, context_);
    } else {
      substituted = builderValue();
    }
    if (!substituted) return substituted;
    base::Result<std::optional<json::Value>> value =
        builderInputValue(bare, *substituted ? &**substituted : nullptr);
    if (!value) return std::unexpected(value.error());
    // The typed check runs only with a document, a value and a typeId. A reference to an unknown
    // variable is reported as missing rather than as incompatible.
    if (context_.document != nullptr && *value &&
        json::NonNullMember(&declaration, "typeId") != nullptr &&
        !builderTypedInputCompatible(*context_.document, declaration, **value)) {
      if (VariableReference(&**value)) {
        const std::string_view id = json::TextMember(&**value, "id");
        if (builderTypedVariable(context_.document, id) == nullptr) return MissingVariable(id);
      }
      return base::Fail(
          Replace2(kIncompatibleStructured, name, json::TextMember(&declaration, "typeId")));
    }
    return builderValue(std::move(*value));
  }

  json::Value declarations_;
  json::Value bindings_;
  builderLookup enclosing_;
  builderContext context_;
  // Keys view names inside declarations_, which lives as long as this state.
  std::map<std::string_view, const json::Value*, std::less<>> byName_;
  std::vector<std::string_view> order_;
  // Owns its keys, because the name passed to lookup may not outlive the call.
  std::map<std::string, builderValue, std::less<>> cache_;
  // Names under resolution, innermost last.
  std::vector<std::string_view> stack_;
};

}  // namespace

builderLookup builderMapLookup(const json::Value* object) {
  // The lambda captures `held` by value. A missing or non-object source finds nothing.
  json::Value held = object != nullptr && object->IsObject() ? *object : json::Value();
  return [held](std::string_view name) -> base::Result<builderFound> {
    if (!held.IsObject()) return builderFound{};
    const json::Value* v = held.Find(name);
    if (v == nullptr) return builderFound{};
    return builderFound{*v, true};
  };
}

base::Result<builderLookup> resolveBuilderScope(const json::Value* declarations,
                                                const json::Value* bindings,
                                                builderLookup enclosing,
                                                const builderContext& context) {
  // The state is shared with the returned lookup, which keeps it alive after this call.
  auto state = std::make_shared<scopeState>(declarations != nullptr ? *declarations : json::Value(),
                                            bindings != nullptr ? *bindings : json::Value(),
                                            std::move(enclosing), context);
  if (Status s = state->declare(); !s) return std::unexpected(s.error());
  if (Status s = state->resolveAll(); !s) return std::unexpected(s.error());
  return builderLookup([state](std::string_view name) { return state->lookup(name); });
}

const json::Value* builderTypedVariable(const json::Value* document, std::string_view id) {
  // The parameter under options.configuration.parameters with the given id, or nullptr.
  return firstWithID(
      json::MemberOf(objectMember(objectMember(document, "options"), "configuration"),
                     "parameters"),
      id);
}

bool builderTypedInputCompatible(const json::Value& document, const json::Value& declaration,
                                 const json::Value& value) {
  // Compatible only when the value references a structured variable with the same typeId and the
  // same array-ness, and that typeId is listed in variableTypes.
  if (!VariableReference(&value)) return false;
  const json::Value* variable = builderTypedVariable(&document, json::TextMember(&value, "id"));
  if (variable == nullptr || !isTrue(variable, "structured")) return false;
  const json::Value* typeID = declaration.Find("typeId");
  const json::Value* variableType = variable->Find("typeId");
  if (typeID == nullptr || variableType == nullptr || !typeID->IsString() ||
      !variableType->IsString() || typeID->Str() != variableType->Str()) {
    return false;
  }
  if (isTrue(variable, "isArray") != isTrue(&declaration, "isArray")) return false;
  const json::Value* types = json::MemberOf(
      objectMember(objectMember(&document, "options"), "configuration"), "variableTypes");
  return firstWithID(types, typeID->Str()) != nullptr;
}

base::Result<json::Value> builderInputMember(const json::Value* document, const builderValue& value,
                                             std::string_view member) {
  // Takes the variable id from a resource reference or a parameter source. With a document, the
  // variable must exist and not be an array, and the path must name a scalar member of its type.
  // For example id "m" with the normalised member "a.b" gives {"id":"m.a.b","kind":"variable"}.
  const std::string normal = DottedMemberPath(member);
  if (!RE2::FullMatch(normal, SharedPatterns().input_member_path)) {
    return base::Fail(kInvalidMember + std::string(member));
  }
  const json::Value* v = value ? &*value : nullptr;
  std::string_view id;
  if (ResourceReference(v)) id = json::TextMember(v, "id");
  if (id.empty() && json::TextMember(v, "mode") == "parameter") {
    id = json::TextMember(v, "parameterId");
  }
  if (id.empty()) return base::Fail(kNoConcreteBinding);
  if (document != nullptr) {
    const json::Value* variable = builderTypedVariable(document, id);
    if (variable == nullptr) return MissingVariable(id);
    const json::Value* type =
        firstWithID(json::MemberOf(objectMember(objectMember(document, "options"), "configuration"),
                                   "variableTypes"),
                    json::TextMember(variable, "typeId"));
    bool scalar = false;
    for (const json::Value& m : listMember(type, "members")) {
      if (DottedMemberPath(json::TextMember(&m, "path")) == normal &&
          !json::TextMember(&m, "dataType").empty() && !isTrue(&m, "isArray")) {
        scalar = true;
        break;
      }
    }
    if (isTrue(variable, "isArray") || !scalar) {
      return base::Fail(kNonScalarMember + std::string(id) + "." + std::string(member));
    }
  }
  json::Value reference = json::Value::NewObject(2);
  reference.Obj().Set("id", json::Value::String(std::string(id) + "." + normal));
  reference.Obj().Set("kind", json::Value::String("variable"));
  return reference;
}

base::Result<builderValue> substituteBuilderScope(const json::Value& value,
                                                  const builderLookup& lookup, bool lowerVariables,
                                                  const builderContext& context) {
  return substitution(lookup, context).value(value, lowerVariables);
}

// A variable reference becomes $id. A local, list, indexed or property source gets a free
// generated name and is stored in its table. An expression source has its own tables merged in
// under fresh names and comes back in parentheses. Anything else goes to builderExpressionInput.
base::Result<std::string> builderScopedExpression(const builderValue& value,
                                                  json::Value& properties, builderOperands& named,
                                                  json::Value& indexed, json::Value& lists,
                                                  json::Value* local) {
  // A caller without a local table gets a throwaway one, so local entries are written but not
  // kept.
  json::Value discarded;
  if (local == nullptr) {
    discarded = json::Value::NewObject();
    local = &discarded;
  }
  const json::Value* v = value ? &*value : nullptr;
  if (VariableReference(v)) return "$" + std::string(json::TextMember(v, "id"));
  const std::string_view mode = json::TextMember(v, "mode");
  // A generated operand for the whole source.
  auto operand = [&](std::string_view prefix, json::Value& table,
                     bool tableToo) -> base::Result<std::string> {
    // Local names are checked only against `named`, not against the local table.
    std::string name = FreeName(prefix, named, tableToo ? &table : nullptr);
    Entries(table).Set(name, deepCopy(*v));
    named.insert(name);
    return "$" + name;
  };
  if (mode == "local") {
    // A string local cannot be an operand.
    if (json::TextMember(v, "type") == "string") return base::Fail(kStringLocal);
    return operand("builderLocalInput", *local, false);
  }
  if (mode == "list") return operand("builderListInput", lists, true);
  if (mode == "indexed-parameter" || mode == "indexed-path") {
    return operand("indexedInput", indexed, true);
  }
  if (mode == "property") return operand("builderProperty", properties, true);
  if (mode != "expression") return builderExpressionInput(v);
  std::map<std::string, std::string, std::less<>> renamed;
  // Each table pairs with the letter used to rename a clashing key. For example a property "x"
  // that is already taken becomes "xb1", then "xb2".
  const std::pair<std::string_view, std::pair<std::string_view, json::Value*>> kinds[] = {
      {"localReferences", {"s", local}},
      {"properties", {"b", &properties}},
      {"indexedReferences", {"i", &indexed}},
      {"listReferences", {"l", &lists}},
  };
  for (const auto& [key, rule] : kinds) {
    const json::Value* given = objectMember(v, key);
    if (given == nullptr) continue;
    json::Value& table = *rule.second;
    for (const json::Member& m : given->Obj()) {
      std::string name(m.Key());
      for (int n = 1; Taken(named, &table, name); ++n) {
        name = std::string(m.Key()) + std::string(rule.first) + std::to_string(n);
      }
      Entries(table).Set(name, deepCopy(m.value));
      named.insert(name);
      renamed.insert_or_assign(std::string(m.Key()), name);
    }
  }
  const std::string_view text = json::TextMember(v, "expression");
  std::string rewritten;
  size_t copied = 0;
  // Rewrites only the operands that were renamed and keeps all others as written.
  EachMatch(text, SharedPatterns().dollar_operand,
            [&](size_t begin, size_t end, const re2::StringPiece* g) {
              auto found = renamed.find(View(g[1]));
              if (found == renamed.end()) return;
              rewritten.append(text.substr(copied, begin - copied));
              rewritten += "$" + found->second;
              copied = end;
            });
  rewritten.append(text.substr(copied));
  // The rewritten text must parse. The parentheses keep it one operand inside the enclosing
  // expression.
  if (auto parsed = machineexpr::Parse(rewritten); !parsed) return std::unexpected(parsed.error());
  return "(" + rewritten + ")";
}

}  // namespace authoring
