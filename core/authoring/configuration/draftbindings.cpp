// What a value inside a page-builder component finally stands for: Local slots declared by custom
// variables, variables bound through chains of component inputs, the input bindings of a widget
// and the indexed sources of a draft.
#include <string>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/localstate.h"
#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/references/indexed.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {

namespace {

// Raised when the id is empty, the type is not "number", "boolean" or "string", a non-null
// "typeId" is present, or "isArray" is true.
constexpr char kStableLocal[] = "Local requires a stable declaration id and a scalar type";
constexpr char kConstantLocal[] = "Local initial values must be constant";
constexpr char kLocalType[] = "Local initial value has an incompatible scalar type";
constexpr char kUnknownInput[] = "Unknown component input ";
constexpr char kRecursiveInput[] = "Recursive component input ";
constexpr char kNumericTarget[] = "Component target requires a numeric catalog leaf";
constexpr char kWritableSetpoint[] = "Component setpoint requires a writable catalog leaf";
constexpr char kButtonTarget[] = "Component button target requires a writable Boolean leaf";

// Longest initial text of a Local "string" slot, in UTF-16 units.
constexpr size_t kMaxLocalText = 10000;

// A member that is missing or null counts as absent, because NonNullMember finds nothing for
// either.
bool Absent(const json::Value* v, std::string_view key) {
  return json::NonNullMember(v, key) == nullptr;
}

// The scope entry of an input source's name, with the visiting rules of both resolvers.
base::Result<const scopeEntry*> Entry(std::string_view name, const inputScope* scope,
                                      const visitingSet& visiting) {
  // An unknown name is checked before recursion, so a name missing from the scope fails as unknown
  // even while other names are being visited, and a null scope makes every name unknown.
  const scopeEntry* entry = nullptr;
  if (scope != nullptr) {
    if (auto it = scope->find(name); it != scope->end()) entry = &it->second;
  }
  if (entry == nullptr) return Fail({}, kUnknownInput + std::string(name));
  if (visiting.contains(name)) return Fail({}, kRecursiveInput + std::string(name));
  return entry;
}

// An empty bound id stays empty whatever the member, so an unbound input stays unbound; otherwise
// the member is appended in dotted form, e.g. "motor" with "[2].speed" gives "motor.2.speed".
std::string WithMember(std::string bound, std::string_view member) {
  if (bound.empty() || member.empty()) return bound;
  return bound + "." + DottedMemberPath(member);
}

// Stands in for an index expression during indexed analysis, so the analysis sees the input by
// name rather than the expression text.
json::Value InputPlaceholder(std::string_view name) {
  json::Value placeholder = json::Value::NewObject(2);
  placeholder.Obj().Set("mode", json::Value::String("input"));
  placeholder.Obj().Set("name", json::Value::String(name));
  return placeholder;
}

// The input reference of an index that is an expression source, or "".
std::string_view IndexInput(const json::Value* index) {
  // Only the first @-reference of the expression is taken; later references in the same expression
  // are ignored here.
  if (json::TextMember(index, "mode") != "expression") return {};
  std::optional<inputReference> first =
      NextInputReference(json::TextMember(index, "expression"), 0);
  return first ? first->Name : std::string_view();
}

}  // namespace

// Scans from `from` for an '@' directly followed by a letter, takes letters, digits and
// underscores as the name, and returns the first such reference or nullopt. An '@' at the end or
// before a digit is skipped and the scan continues at the next '@'.
std::optional<inputReference> NextInputReference(std::string_view text, size_t from) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto word = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; };
  for (size_t at = text.find('@', from); at != std::string_view::npos;
       at = text.find('@', at + 1)) {
    size_t end = at + 1;
    if (end >= text.size() || !letter(text[end])) continue;
    while (end < text.size() && word(text[end])) ++end;
    // End first covers only the name, and Member starts empty; both change only when a member tail
    // follows.
    inputReference ref{at, end, text.substr(at + 1, end - at - 1), {}};
    // A tail needs a '.' and then a letter or underscore; it may then hold word characters, dots
    // and hyphens. For "@motor.speed-1 + 2": the name ends at 6, the tail runs from 7 to the space
    // at 14, so Member is "speed-1" and End is 14. For "@a.5" the dot stays outside and End is 2.
    if (end + 1 < text.size() && text[end] == '.' &&
        (letter(text[end + 1]) || text[end + 1] == '_')) {
      size_t tail = end + 2;
      while (tail < text.size() && (word(text[tail]) || text[tail] == '.' || text[tail] == '-')) {
        ++tail;
      }
      ref.Member = text.substr(end + 1, tail - end - 1);
      ref.End = tail;
    }
    return ref;
  }
  return std::nullopt;
}

// Checks a custom variable that declares a Local slot and builds its record of initial value, slot
// id and type. Any failure is reported at `path`.
base::Result<json::Value> draftLocalDeclaration(const json::Value& variable,
                                                std::string_view ownerID, const pathView& path) {
  const std::string_view type = json::TextMember(&variable, "type");
  const std::string_view id = json::TextMember(&variable, "id");
  if (id.empty() || (type != "number" && type != "boolean" && type != "string") ||
      !Absent(&variable, "typeId") || isTrue(&variable, "isArray")) {
    return path.fail(kStableLocal);
  }
  const json::Value* initial = json::MemberOf(&variable, "default");
  // An object default must be a constant, and its "value" is then the initial value. A constant
  // without "value" leaves initial null and so falls to the zero value below.
  if (initial != nullptr && initial->IsObject()) {
    if (json::TextMember(initial, "mode") != "constant") return path.fail(kConstantLocal);
    initial = json::MemberOf(initial, "value");
  }
  json::Value value;
  // A missing or null default takes the zero value of the type: 0, "" or false.
  if (initial == nullptr || initial->IsNull()) {
    value = type == "number"   ? json::Value::Int(0)
            : type == "string" ? json::Value::String("")
                               : json::Value::Bool(false);
  } else {
    value = *initial;
  }
  // Numbers are accepted when numeric() reads them; strings are measured in UTF-16 units, so a
  // character outside the BMP counts twice against kMaxLocalText; booleans must be JSON booleans.
  const bool suits = type == "number" ? numeric(value).has_value()
                     : type == "string"
                         ? value.IsString() && base::UTF16Length(value.Str()) <= kMaxLocalText
                         : value.IsBool();
  if (!suits) return path.fail(kLocalType);
  json::Value record = json::Value::NewObject(3);
  record.Obj().Set("initialValue", std::move(value));
  record.Obj().Set("slotId", json::Value::String(localSlotID(ownerID, id)));
  record.Obj().Set("type", json::Value::String(type));
  return record;
}

// Follows a value to the Local slot it names. nullopt means the value is not a slot at all: it is
// not an object, or its mode is neither "local" nor "input". Only a failed input lookup is an
// error.
base::Result<std::optional<json::Value>> draftLocalReference(const json::Value* value,
                                                             const inputScope* scope,
                                                             visitingSet& visiting) {
  if (value == nullptr || !value->IsObject()) return std::nullopt;
  const std::string_view mode = json::TextMember(value, "mode");
  if (mode == "local") return *value;
  if (mode != "input") return std::nullopt;
  const std::string_view name = json::TextMember(value, "name");
  base::Result<const scopeEntry*> entry = Entry(name, scope, visiting);
  if (!entry) return std::unexpected(entry.error());
  // An entry that already carries a Local object answers at once, without reading its definition's
  // default.
  if ((*entry)->Local.IsObject()) return (*entry)->Local;
  // The name is marked before descending, so a chain such as a→b→a reaches Entry with "a" already
  // visiting and fails as recursive; the erase afterwards leaves `visiting` as it was on both the
  // success and the error path.
  auto [at, inserted] = visiting.emplace(name);
  auto local =
      draftLocalReference(json::MemberOf(&(*entry)->Definition, "default"), scope, visiting);
  visiting.erase(at);
  return local;
}

// Resolves a binding to the id of the variable it stands for. An empty string means the binding
// names no variable, as with constants or non-object values.
base::Result<std::string> draftBoundVariable(const json::Value* value, const inputScope* scope,
                                             visitingSet& visiting) {
  if (value == nullptr || !value->IsObject()) return std::string();
  const std::string_view mode = json::TextMember(value, "mode");
  // The mode-less form needs both "kind" and "id" to be non-null; a kind other than "variable"
  // gives "", and so does a non-text id, since TextMember reads it as empty.
  if (Absent(value, "mode") && !Absent(value, "kind") && !Absent(value, "id")) {
    if (json::TextMember(value, "kind") != "variable") return std::string();
    return std::string(json::TextMember(value, "id"));
  }
  if (mode == "parameter") return std::string(json::TextMember(value, "parameterId"));
  if (mode != "input") return std::string();
  const std::string_view name = json::TextMember(value, "name");
  const std::string_view member = json::TextMember(value, "member");
  base::Result<const scopeEntry*> entry = Entry(name, scope, visiting);
  if (!entry) return std::unexpected(entry.error());
  // A bound id set on the entry wins over its definition's default.
  if (!(*entry)->BoundID.empty()) return WithMember((*entry)->BoundID, member);
  auto [at, inserted] = visiting.emplace(name);
  base::Result<std::string> inner =
      draftBoundVariable(json::MemberOf(&(*entry)->Definition, "default"), scope, visiting);
  visiting.erase(at);
  // The outer member is added after whatever member the inner chain already appended; an empty
  // inner result stays empty.
  if (!inner) return inner;
  return WithMember(std::move(*inner), member);
}

// Checks that the variable behind a widget's binding suits the property it fills. Resolution
// errors are prefixed with the current path. An id missing from the expanded parameters goes to
// validationContext::missing. Only the first failing rule is reported.
base::Status draftReferenceCheck::binding(const json::Value& widget, std::string_view propertyPath,
                                          const json::Value* bound, pathStack& path,
                                          const inputScope* scope) {
  visitingSet visiting;
  base::Result<std::string> id = draftBoundVariable(bound, scope, visiting);
  if (!id) return std::unexpected(PrefixIssue(id.error(), path.segments()));
  // An empty id means there is no variable to check, for example a constant binding.
  if (id->empty()) return {};
  const json::Value* variable = expanded_.find(*id);
  if (variable == nullptr) return validationContext::missing(context_, *id, path);
  const std::string_view kind = json::TextMember(&widget, "kind");
  const std::string_view block = json::TextMember(objectMember(&widget, "block"), "template");
  if (componentVariableTargetPath(propertyPath) && kind == "function" &&
      (block == "progress" || block == "gauge" || block == "speed-control" ||
       block == "percentage-control" || block == "time-setting") &&
      (json::TextMember(variable, "kind") != "number" || !scalarVariable(variable))) {
    return path.fail(kNumericTarget);
  }
  // Matches any property path ending in "variables.setpoint", such as "block.variables.setpoint",
  // whatever the widget kind.
  if (propertyPath.ends_with("variables.setpoint") &&
      json::TextMember(variable, "access") != "read-write") {
    return path.fail(kWritableSetpoint);
  }
  if (propertyPath == "block.commandSource" &&
      (json::TextMember(variable, "kind") != "boolean" ||
       json::TextMember(variable, "access") != "read-write" || !scalarVariable(variable))) {
    return path.fail(kButtonTarget);
  }
  return {};
}

// Tells whether every index of a source is constant. Outside "indexed-path" mode there is one
// "index" member. In that mode each "index" segment is checked in order, and the first
// non-constant one returns false before later segments are examined.
base::Result<bool> draftIndexedSourceConstant(const json::Value& source) {
  if (json::TextMember(&source, "mode") != "indexed-path") {
    base::Result<indexConstant> c = indexedConstant(json::MemberOf(&source, "index"));
    if (!c) return std::unexpected(c.error());
    return c->Constant;
  }
  for (const json::Value& segment : listMember(&source, "path")) {
    if (json::TextMember(&segment, "kind") != "index") continue;
    base::Result<indexConstant> c = indexedConstant(json::MemberOf(&segment, "index"));
    if (!c) return std::unexpected(c.error());
    if (!c->Constant) return false;
  }
  // A path with no index segments, or no path at all, counts as constant.
  return true;
}

namespace {

// The analysis of `source` with its plain failures placed at the source's path.
base::Result<indexedAnalysis> PlacedAnalysis(const json::Value& document, const json::Value& source,
                                             validationContext* context, const pathStack& path) {
  base::Result<indexedAnalysis> analysis =
      analyzeIndexedWithContext(document, source, context, path);
  // Failures that already carry an Issue keep their own location; bare messages are re-raised at
  // `path`.
  if (!analysis && IssueOf(analysis.error()) == nullptr) {
    return path.fail(analysis.error().message);
  }
  return analysis;
}

}  // namespace

// Validates the index expressions of a source as numbers against the input scope. It then analyses
// a copy in which any index led by an @-input is replaced by an input placeholder, so the original
// source is never modified.
base::Result<indexedAnalysis> draftReferenceCheck::indexed(const json::Value& source,
                                                           pathStack& path,
                                                           const inputScope* scope) {
  if (json::TextMember(&source, "mode") == "indexed-path") {
    json::Value copy = deepCopy(source);
    json::Value* segments = copy.IsObject() ? copy.Find("path") : nullptr;
    const json::Array& original = listMember(&source, "path");
    for (size_t i = 0; i < original.size(); ++i) {
      if (!original[i].IsObject() || json::TextMember(&original[i], "kind") != "index") continue;
      const json::Value* index = original[i].Find("index");
      // Index checks report at ["path", i, "index"] below the current path.
      path.push("path");
      path.push(static_cast<int64_t>(i));
      path.push("index");
      base::Status s = this->source(index, "number", path, scope);
      // The three segments are popped before the status is examined, so the caller's path stack is
      // restored on failure too.
      path.truncate(path.size() - 3);
      if (!s) return std::unexpected(s.error());
      if (std::string_view input = IndexInput(index); !input.empty()) {
        // The whole index object of the copy is replaced, not only its expression text.
        segments->Arr()[i].Obj().Set("index", InputPlaceholder(input));
      }
    }
    return PlacedAnalysis(document_, copy, context_, path);
  }
  const json::Value* index = json::MemberOf(&source, "index");
  std::string_view input = IndexInput(index);
  // Without an input reference the source is analysed as given, with no separate expression check.
  if (input.empty()) return PlacedAnalysis(document_, source, context_, path);
  path.push("index");
  path.push("expression");
  base::Status s = expression(json::TextMember(index, "expression"), "number", path, index, scope);
  // The two pushed segments are popped before the status is examined, so a failed expression
  // leaves the path stack unchanged.
  path.truncate(path.size() - 2);
  if (!s) return std::unexpected(s.error());
  json::Value copy = deepCopy(source);
  copy.Obj().Set("index", InputPlaceholder(input));
  return PlacedAnalysis(document_, copy, context_, path);
}

}  // namespace authoring
