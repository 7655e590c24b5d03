/*
 * Checks a configuration JSON tree: each list-mode source must name a column its value list has,
 * and expressions that take operands from value lists are type-checked. A Walker recurses through
 * objects and arrays. On each object it first walks a referenced page-builder component
 * definition, then handles the object's mode, then descends into the members. Expression operands
 * get kind symbols from list references, from number or boolean properties and from indexed
 * references, and otherwise fall back to the parameter index. Visited component ids and computed
 * list kinds live in the caller's listSourceWalk, so calls that share it skip repeated work.
 */
#include "core/authoring/configuration/internal/listcolumns.h"

#include <optional>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/propertykinds.h"
#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/module/referencechecks.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Reported when the column is absent and also when the listId matches no value list, since an
// unknown list reaches the column check as null.
constexpr char kUnknownColumn[] = "Unknown value list column";

// Whether `text` holds a component input placeholder ("@" and a letter): the expression of a
// definition that is not expanded yet.
bool HasPlaceholder(std::string_view text) {
  // Checks the character after every '@'; the bounds test keeps a trailing '@' from reading past
  // the end. "$a > @limit" gives true through the 'l', while "x@" and "@1" give false.
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    const char c = at + 1 < text.size() ? text[at + 1] : '\0';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// The kind that a source at the key `key` must have.
std::string_view ExpectedKind(std::string_view key) {
  // A key in neither list gives an empty view, meaning the expression may return any kind; the
  // test that uses the "value" key relies on this.
  for (std::string_view k :
       {"minimum", "maximum", "increment", "reference", "axisMinimum", "axisMaximum"}) {
    if (key == k) return "number";
  }
  for (std::string_view k : {"stateExpression", "enableExpression", "visibilityExpression"}) {
    if (key == k) return "boolean";
  }
  return {};
}

// The kind of an indexed operand's element: from the member's data type, else the parameter's.
std::string_view IndexedKind(const json::Value* configuration, const json::Value& operand) {
  // The parameter is found by the operand's parameterId, then its variable type by the parameter's
  // typeId, then the member inside that type by memberPath.
  const json::Value* parameter = firstWithID(json::NonNullMember(configuration, "parameters"),
                                             json::TextMember(&operand, "parameterId"));
  const json::Value* type = firstWithID(json::NonNullMember(configuration, "variableTypes"),
                                        json::TextMember(parameter, "typeId"));
  const json::Value* member = findIndexedMember(type, json::TextMember(&operand, "memberPath"));
  const json::Value* dataType = json::StringMember(member, "dataType");
  // When the member has no data type, the parameter's is used; in the tests the member "plain"
  // takes Float from its parameter "arr".
  if (dataType == nullptr) dataType = json::StringMember(parameter, "dataType");
  const std::string_view t = json::TextOf(dataType);
  if (t == "Boolean") return "boolean";
  // 64-bit integers count as text, like strings and dates, so an Int64 member fails the
  // numeric-or-boolean operand check; any other or missing data type counts as a number.
  if (t == "String" || t == "DateTime" || t == "Int64" || t == "UInt64") return "text";
  return "number";
}

// Builds the one-member {"kind": ...} object used for every operand, whichever of the three
// sources it came from.
json::Value Symbol(std::string_view kind) {
  json::Value v = json::Value::NewObject(1);
  v.Obj().Set("kind", json::Value::String(kind));
  return v;
}

// Walks one JSON tree and returns the first failing check as a Status; the parameter index, walk
// state and configuration path are borrowed from the caller.
class Walker {
 public:
  Walker(const json::Value* configuration, const pathView& configurationPath,
         ParameterIndex& symbols, listSourceWalk& walk, validationContext* context)
      : configuration_(configuration),
        configurationPath_(configurationPath),
        symbols_(symbols),
        walk_(walk),
        context_(context) {
    // The kind computation receives this {"options": {"configuration": ...}} document, holding a
    // null value when there is no configuration; it is built once so each uncached list reference
    // can reuse it.
    json::Value options = json::Value::NewObject(1);
    options.Obj().Set("configuration", configuration != nullptr ? *configuration : json::Value());
    document_ = json::Value::NewObject(1);
    document_.Obj().Set("options", std::move(options));
  }

  // `key` is the member name under which `v` stands, empty for an array element.
  base::Status value(const json::Value& v, pathStack& path, std::string_view key = {}) {
    // Array elements carry their index on the path and an empty key, so an expression placed
    // directly in an array has no expected kind.
    if (v.IsArray()) {
      const json::Array& items = v.Arr();
      for (size_t i = 0; i < items.size(); ++i) {
        path.push(static_cast<int64_t>(i));
        base::Status s = value(items[i], path);
        path.pop();
        if (!s) return s;
      }
      return {};
    }
    if (!v.IsObject()) return {};
    // The component definition is walked before this object's own checks, and a failure inside the
    // definition ends the walk here.
    if (auto s = component(v); !s) return s;
    const std::string_view mode = json::TextMember(&v, "mode");
    if (mode == "list") {
      if (auto s = listSource(v, path); !s) return s;
    } else if (mode == "expression") {
      if (auto s = expression(v, path, key); !s) return s;
    }
    for (const json::Member& m : v.Obj()) {
      // These members are skipped at every depth. Value list contents are not walked, and
      // component definitions are reached only through a component reference, so unused
      // definitions go unchecked.
      if (m.Key() == "valueLists" || m.Key() == "pageBuilder") continue;
      path.push(m.Key());
      base::Status s = value(m.value, path, m.Key());
      path.pop();
      if (!s) return s;
    }
    return {};
  }

 private:
  base::Status component(const json::Value& v) {
    const json::Value* id = json::StringMember(objectMember(&v, "component"), "id");
    // The id is recorded before the definition is searched. Each id is therefore walked at most
    // once per walk state, even when it is referenced repeatedly or from inside its own
    // definition, and an id that has no definition is recorded too.
    if (id == nullptr || !walk_.visited.insert(std::string(id->Str())).second) return {};
    const json::Value* components =
        json::NonNullMember(objectMember(configuration_, "pageBuilder"), "components");
    const json::Array& list = listOf(components);
    for (size_t i = 0; i < list.size(); ++i) {
      if (json::TextMember(&list[i], "id") != id->Str()) continue;
      // Paths inside the definition start from the configuration path, not from the reference, so
      // a finding reads for example "pageBuilder components 1 x field".
      Segments base =
          joinPath(configurationPath_, {"pageBuilder", "components", static_cast<int64_t>(i)});
      pathStack definition(&base);
      // Only the first definition with a matching id is walked.
      return value(list[i], definition);
    }
    return {};
  }

  base::Status listSource(const json::Value& v, const pathStack& path) {
    if (json::TextMember(&v, "listId").empty()) return {};
    // A string columnId replaces field as the checked member even when field is valid; an empty
    // columnId skips the check.
    const std::string_view key =
        json::StringMember(&v, "columnId") != nullptr ? "columnId" : "field";
    const std::string_view column = json::TextMember(&v, key);
    if (column.empty()) return {};
    const json::Value* list = firstWithID(json::NonNullMember(configuration_, "valueLists"),
                                          json::TextMember(&v, "listId"));
    // An unknown listId leaves list null, which listColumnExists rejects, so both cases report at
    // the checked member.
    if (!listColumnExists(list, column)) return failAt(path, {std::string(key)}, kUnknownColumn);
    return {};
  }

  base::Status expression(const json::Value& v, const pathStack& path, std::string_view key) {
    const json::Value* lists = objectMember(&v, "listReferences");
    if (lists == nullptr || lists->Obj().empty()) return {};
    const json::Value* text = json::NonNullMember(&v, "expression");
    // An expression that still holds a placeholder is not checked here.
    if (HasPlaceholder(json::TextOf(text))) return {};
    // Operand symbols; the first of a name wins, before the parameters.
    std::map<std::string_view, json::Value, std::less<>> operands;
    for (const json::Member& m : lists->Obj()) {
      // If the kind computation fails for any list reference, the walk ends with its error;
      // otherwise each name gets its column's kind.
      base::Result<std::string_view> kind = listKind(m.value, path, m.Key());
      if (!kind) return std::unexpected(kind.error());
      operands.emplace(m.Key(), Symbol(*kind));
    }
    if (const json::Value* properties = objectMember(&v, "properties")) {
      for (const json::Member& m : properties->Obj()) {
        std::string_view resource = json::TextMember(&m.value, "kind");
        if (resource == "input") resource = json::TextMember(&m.value, "inputKind");
        const std::string_view kind =
            listPropertyKinds(resource, json::TextMember(&m.value, "property"));
        // Properties of any other kind, such as a text unit, get no operand, so their name falls
        // through to the parameter index and can be reported as unknown.
        if (kind == "number" || kind == "boolean") operands.emplace(m.Key(), Symbol(kind));
      }
    }
    if (const json::Value* indexed = objectMember(&v, "indexedReferences")) {
      for (const json::Member& m : indexed->Obj()) {
        operands.emplace(m.Key(), Symbol(IndexedKind(configuration_, m.value)));
      }
    }
    const Segments at = joinPath(path, {"expression"});
    // The expected kind comes from the member name that held this expression object: "minimum"
    // requires number, "stateExpression" boolean.
    return ExpressionReferencesFinding(
        text, ExpectedKind(key),
        [&](std::string_view id) -> const json::Value* {
          // Operand names shadow parameters of the same name.
          if (auto it = operands.find(id); it != operands.end()) return &it->second;
          return symbols_.find(id);
        },
        context_, at);
  }

  base::Result<std::string_view> listKind(const json::Value& reference, const pathStack& path,
                                          std::string_view name) {
    // The cache key is the listId, field and property text, with missing members giving empty
    // strings; one column referenced from several expressions shares one entry.
    auto key = std::make_tuple(std::string(json::TextMember(&reference, "listId")),
                               std::string(json::TextMember(&reference, "field")),
                               std::string(json::TextMember(&reference, "property")));
    auto it = walk_.kinds.find(key);
    if (it == walk_.kinds.end()) {
      const Segments at = joinPath(path, {"listReferences", std::string(name)});
      // Errors are reported at the reference's own path, for example "w minimum listReferences a".
      base::Result<std::string> kind =
          listAuthoringValueKindWithContext(document_, reference, context_, at);
      if (!kind) return std::unexpected(kind.error());
      // Counts real computations, not cache hits.
      ++walk_.kindsComputed;
      it = walk_.kinds.emplace(std::move(key), std::move(*kind)).first;
    }
    // The view refers to the string held in the cache entry.
    return std::string_view(it->second);
  }

  const json::Value* configuration_;
  // Held by reference, so the caller's path must outlive the walker.
  const pathView& configurationPath_;
  ParameterIndex& symbols_;
  // Shared with the caller, so visited components and cached kinds persist across calls made with
  // the same walk.
  listSourceWalk& walk_;
  validationContext* context_;
  json::Value document_;
};

}  // namespace

bool listColumnExists(const json::Value* list, std::string_view column) {
  if (list == nullptr) return false;
  const json::Value* columns = json::NonNullMember(list, "columns");
  // Without columns (absent or null), only the six built-in columns exist.
  if (columns == nullptr) {
    for (std::string_view implicit :
         {"icon", "text", "image", "value", "textColor", "backgroundColor"}) {
      if (column == implicit) return true;
    }
    return false;
  }
  if (firstWithID(columns, column) != nullptr) return true;
  // An undeclared "value" column still counts when any row has a non-null value, such as
  // {"value":0}; a null or missing value does not count.
  if (column != "value") return false;
  for (const json::Value& row : listMember(list, "rows")) {
    if (json::NonNullMember(&row, "value") != nullptr) return true;
  }
  return false;
}

base::Status validateListColumnSources(const json::Value* configuration, const json::Value& value,
                                       const pathView& path, validationContext* context) {
  // Parameter symbols come from running the configuration's parameters; without a configuration
  // the index is built over an empty array.
  const json::Value symbols = configuration != nullptr
                                  ? runParameters(*configuration, false, {})->list
                                  : json::Value::NewArray();
  ParameterIndex index(context, &symbols);
  listSourceWalk walk;
  // The same path serves as the start of the walk and as the root for component definition paths,
  // which fits when value is the configuration itself.
  return validateListColumnSourcesWithKinds(configuration, value, path, path, index, walk, context);
}

base::Status validateListColumnSourcesWithKinds(const json::Value* configuration,
                                                const json::Value& value, const pathView& path,
                                                const pathView& configurationPath,
                                                ParameterIndex& symbols, listSourceWalk& walk,
                                                validationContext* context) {
  // Symbols and walk belong to the caller, so several calls can share one parameter index and one
  // cache of component visits and list kinds.
  Walker walker(configuration, configurationPath, symbols, walk, context);
  const Segments base = path.segments();
  pathStack at(&base);
  return walker.value(value, at);
}

}  // namespace authoring
