/*
 * Types the data of value lists and turns list references into scalar kinds and value sources.
 * refineValueListColumns is registered as the "value-list-columns" refinement and checks column
 * ids, cell keys and cell types in that order. listAuthoringValueKindWithContext derives the kind
 * a reference yields from the column type, a few built-in fields, a property kind supplied by
 * listServices or the variables named in a Variable column. listAuthoringValueSource turns one
 * cell into a constant, parameter or expression source, resolving property references through
 * listServices and expanding expressions with listSelectorExpression.
 */
#include "core/authoring/references/valuelists.h"

#include <set>

#include "core/authoring/engine/effects.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/references/listservices.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/references/selectioncontrols.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The first three messages are reported at a path through failAt; the rest are returned as plain
// errors.
constexpr char kDuplicateColumn[] = "Duplicate list column ID";
constexpr char kUnknownColumn[] = "Unknown list column";
constexpr char kCellType[] = "List value does not match its column type";
constexpr char kOneValueKind[] = "list value output requires one compatible scalar kind";
constexpr char kExplicitVariable[] = "list operand requires an explicit variable reference";
constexpr char kScalarVariable[] = "list operand requires a known scalar variable";
constexpr char kCompatibleKinds[] = "list operands require a compatible scalar kind";
constexpr char kScalarColumn[] =
    "list expression requires a scalar column or readonly scalar metadata";
constexpr char kReadonlyProperty[] = "unsupported readonly list property";
constexpr char kConcreteSource[] = "nested list metadata requires a concrete source";
constexpr char kOperandType[] = "list operand does not match its scalar column type";

// Column types whose cells refer to a resource rather than hold a scalar.
bool ReferenceType(std::string_view type) {
  for (std::string_view t :
       {"variable", "page", "axis", "recipe", "logger", "linearization", "value-list", "media"}) {
    if (type == t) return true;
  }
  return false;
}

// Whether a non-empty cell fits a column of `type`.
bool CellFits(const json::Value& cell, std::string_view type) {
  if (type == "text" || type == "string" || type == "icon" || type == "color" || type == "image") {
    return cell.IsString();
  }
  if (type == "number" || type == "boolean") return selectionValueMatches(cell, type);
  if (!ReferenceType(type)) return false;
  const json::Value* id = json::StringMember(&cell, "id");
  // A reference cell is an object with exactly "kind", which must equal the column type, and a
  // non-empty string "id"; {"kind":"page","id":"pg"} fits a "page" column, but adding a "label"
  // member does not.
  return cell.IsObject() && cell.Obj().size() == 2 && json::TextMember(&cell, "kind") == type &&
         id != nullptr && !id->Str().empty();
}

// Empty for null, objects and arrays, which the legacy "value" path treats as having no scalar
// kind.
std::string_view ScalarKind(const json::Value& v) {
  if (v.IsBool()) return "boolean";
  if (v.IsNumber()) return "number";
  if (v.IsString()) return "text";
  return {};
}

// The kind of a Variable column: the common kind of the variables its cells name.
base::Result<std::string> VariableColumnKind(const listServices& services,
                                             const json::Value* configuration,
                                             const json::Value* list, std::string_view field,
                                             validationContext* context, const pathView& path) {
  const json::Value parameters = configuration != nullptr
                                     ? services.configurationParameters(*configuration)
                                     : json::Value::NewArray();
  // Lets each cell's variable be looked up by id among the configuration's parameters.
  ParameterIndex index(context, &parameters);
  const json::Value* first = nullptr;
  bool unknown = false;
  for (const json::Value& row : listMember(list, "rows")) {
    const json::Value* cell = listCell(row, field);
    if (emptyListCell(cell)) continue;
    // Every non-empty cell must be a variable reference; any other resource kind fails the whole
    // column.
    if (json::TextMember(cell, "kind") != "variable") return base::Fail(kExplicitVariable);
    const std::string_view id = json::TextMember(cell, "id");
    const json::Value* variable = index.find(id);
    if (variable == nullptr) {
      // An unknown variable is reported through `context`; when that reporting fails, its error is
      // returned, and otherwise the column is marked unknown and the scan goes on.
      if (auto s = validationContext::missing(context, id, path); !s) {
        return std::unexpected(s.error());
      }
      unknown = true;
      continue;
    }
    if (!scalarVariable(variable)) return base::Fail(kScalarVariable);
    if (first == nullptr) {
      first = variable;
    } else if (json::TextMember(variable, "kind") != json::TextMember(first, "kind")) {
      return base::Fail(kCompatibleKinds);
    }
  }
  // Unknown wins over the empty-column failure, so a column whose only cell names a removed
  // variable yields "unknown" once the context has taken the issue.
  if (unknown) return std::string("unknown");
  if (first == nullptr) return base::Fail(kScalarColumn);
  return std::string(json::TextMember(first, "kind"));
}

// A scalar of `kind` as a constant source.
base::Result<json::Value> Constant(const json::Value* value, std::string_view kind) {
  const bool fits =
      value != nullptr && (((kind == "text" || kind == "state") && value->IsString()) ||
                           (kind == "number" && value->IsNumber() && numeric(*value).has_value()) ||
                           (kind == "boolean" && value->IsBool()));
  // For example, a text value under kind "number", or a number in text such as "5", is refused.
  if (!fits) return base::Fail(kOperandType);
  json::Value source = json::Value::NewObject(2);
  source.Obj().Set("mode", json::Value::String("constant"));
  source.Obj().Set("value", *value);
  return source;
}

}  // namespace

json::Value parameterSource(std::string_view id) {
  json::Value source = json::Value::NewObject(2);
  source.Obj().Set("mode", json::Value::String("parameter"));
  source.Obj().Set("parameterId", json::Value::String(id));
  return source;
}

json::Value propertyReference(std::string_view id, std::string_view kind,
                              std::string_view property) {
  json::Value reference = json::Value::NewObject(4);
  reference.Obj().Set("id", json::Value::String(id));
  reference.Obj().Set("kind", json::Value::String(kind));
  reference.Obj().Set("mode", json::Value::String("property"));
  reference.Obj().Set("property", json::Value::String(property));
  return reference;
}

bool emptyListCell(const json::Value* cell) {
  return cell == nullptr || cell->IsNull() || (cell->IsString() && cell->Str().empty());
}

const json::Value* listCell(const json::Value& row, std::string_view field) {
  if (const json::Value* cells = objectMember(&row, "cells")) {
    if (const json::Value* cell = cells->Find(field)) return cell;
  }
  return row.Find(field);
}

// Stops at the first problem, checking duplicate ids first, then cells under undeclared columns,
// then cell types.
base::Status refineValueListColumns(const json::Value* list, const pathView& path) {
  const json::Value* columns = json::NonNullMember(list, "columns");
  if (columns == nullptr) return {};
  const json::Array& declared = listOf(columns);
  std::set<std::string_view> ids;
  for (size_t i = 0; i < declared.size(); ++i) {
    if (!ids.insert(json::TextMember(&declared[i], "id")).second) {
      // For example, a second column reusing id "a" at index 1 fails at columns/1/id.
      return failAt(path, {"columns", static_cast<int64_t>(i), "id"}, kDuplicateColumn);
    }
  }
  const json::Array& rows = listMember(list, "rows");
  for (size_t r = 0; r < rows.size(); ++r) {
    const json::Value* cells = objectMember(&rows[r], "cells");
    // Only "cells" objects are checked; a row's own members are not matched against the columns.
    if (cells == nullptr) continue;
    for (const json::Member& m : cells->Obj()) {
      if (!ids.contains(m.Key())) {
        return failAt(path, {"rows", static_cast<int64_t>(r), "cells", std::string(m.Key())},
                      kUnknownColumn);
      }
    }
  }
  // Columns form the outer loop, so the reported cell is the first bad one of the earliest column,
  // not of the earliest row.
  for (const json::Value& column : declared) {
    const std::string_view id = json::TextMember(&column, "id");
    const std::string_view type = json::TextMember(&column, "type");
    for (size_t r = 0; r < rows.size(); ++r) {
      // Only entries under "cells" are type-checked; absent, null and "" entries pass.
      const json::Value* cell = json::MemberOf(objectMember(&rows[r], "cells"), id);
      if (emptyListCell(cell) || CellFits(*cell, type)) continue;
      return failAt(path, {"rows", static_cast<int64_t>(r), "cells", std::string(id)}, kCellType);
    }
  }
  return {};
}

base::Result<std::string> listAuthoringValueKindWithContext(const json::Value& document,
                                                            const json::Value& reference,
                                                            validationContext* context,
                                                            const pathView& path) {
  // The services are required even when the reference has no property.
  base::Result<const listServices*> services = ListServices();
  if (!services) return std::unexpected(services.error());
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  const json::Value* list = firstWithID(json::NonNullMember(configuration, "valueLists"),
                                        json::TextMember(&reference, "listId"));
  const std::string_view field = json::TextMember(&reference, "field");
  const json::Value* column = firstWithID(json::NonNullMember(list, "columns"), field);
  std::string_view type = json::TextMember(column, "type");
  const std::string_view property = json::TextMember(&reference, "property");
  // A list with no "value" column and no property takes its kind from the rows' own "value"
  // members. For example, values 1 and 2 give "number", while 1 and "a" fail. Rows without a value
  // are skipped, and if none has one the column path below decides.
  if (column == nullptr && field == "value" &&
      json::NonNullMember(&reference, "property") == nullptr) {
    std::string_view kind;
    for (const json::Value& row : listMember(list, "rows")) {
      const json::Value* value = json::NonNullMember(&row, "value");
      if (value == nullptr) continue;
      const std::string_view k = ScalarKind(*value);
      if (k.empty() || (!kind.empty() && k != kind)) return base::Fail(kOneValueKind);
      kind = k;
    }
    if (!kind.empty()) return std::string(kind);
  }
  // A list with no "columns" at all still offers built-in fields; a list that declares columns but
  // not this field keeps an empty type and fails unless a property gives it one.
  if (column == nullptr && json::NonNullMember(list, "columns") == nullptr) {
    if (field == "text") type = "text";
    if (field == "textColor" || field == "backgroundColor") type = "color";
    if (field == "icon") type = "icon";
  }
  if (!property.empty()) {
    // The property's kind replaces the column type, and an "image" column is looked up as a
    // "media" resource.
    type = (*services)->propertyKind(type == "image" ? "media" : type, property);
  }
  // Text-like types all collapse to the "text" kind.
  if (type == "icon" || type == "text" || type == "color" || type == "string") return "text";
  if (type == "number" || type == "boolean") return std::string(type);
  if (type == "variable") {
    return VariableColumnKind(**services, configuration, list, field, context, path);
  }
  return base::Fail(kScalarColumn);
}

base::Result<json::Value> listAuthoringValueSource(const json::Value& document,
                                                   const json::Value& reference,
                                                   const json::Value* cell, std::string_view kind) {
  const std::string_view property = json::TextMember(&reference, "property");
  const json::Value* value = cell;
  json::Value resolved;
  if (!property.empty()) {
    // A property can only be read from a reference cell; any other cell gives a null source rather
    // than an error.
    if (cell == nullptr || !cell->IsObject()) return json::Value();
    base::Result<const listServices*> services = ListServices();
    if (!services) return std::unexpected(services.error());
    std::optional<json::Value> record = (*services)->resolveProperty(
        document,
        propertyReference(json::TextMember(cell, "id"), json::TextMember(cell, "kind"), property));
    // A property the services do not know, or one with a quality parameter, cannot serve as a
    // value.
    if (!record || json::NonNullMember(&*record, "qualityParameterId") != nullptr) {
      return base::Fail(kReadonlyProperty);
    }
    resolved = *record;
    // From here the record's own "source" is treated as the value to convert.
    value = resolved.Find("source");
  } else if (cell != nullptr && cell->IsObject() && cell->Obj().size() == 2 &&
             json::TextMember(cell, "kind") == "variable" &&
             json::StringMember(cell, "id") != nullptr) {
    return parameterSource(json::TextMember(cell, "id"));
  }
  if (value == nullptr || value->IsNull()) return json::Value();
  // The empty text is a real value only for kind "text": "" under "text" becomes a constant "",
  // while under "state" or "number" it gives a null source.
  if (value->IsString() && value->Str().empty() && kind != "text") return json::Value();
  if (!value->IsObject()) return Constant(value, kind);
  const std::string_view mode = json::TextMember(value, "mode");
  if (mode == "constant") return Constant(value->Find("value"), kind);
  if (mode == "parameter") return parameterSource(json::TextMember(value, "parameterId"));
  const json::Value* lists = objectMember(value, "listReferences");
  const json::Value* indexed = objectMember(value, "indexedReferences");
  // Only an expression without list or indexed references can be written out in full; other
  // expressions fall through to the failure below.
  if (mode == "expression" && (lists == nullptr || lists->Obj().empty()) &&
      (indexed == nullptr || indexed->Obj().empty())) {
    base::Result<std::string> text = listSelectorExpression(document, *value);
    if (!text) return std::unexpected(text.error());
    json::Value source = json::Value::NewObject(2);
    // The operands are already written out, so the source carries only the expression and mode and
    // no "properties".
    source.Obj().Set("expression", json::Value::String(*text));
    source.Obj().Set("mode", json::Value::String("expression"));
    return source;
  }
  // Any other object, including an unknown mode, fails here.
  return base::Fail(kConcreteSource);
}

void registerReferenceEffects() {
  registerRefinement("value-list-columns",
                     [](const json::Value* v, const pathView& p, validationContext*,
                        const contract*) { return refineValueListColumns(asObject(v), p); });
}

}  // namespace authoring
