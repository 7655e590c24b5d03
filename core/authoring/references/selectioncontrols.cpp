/*
 * Checks whether a value fits a scalar variable kind and whether a value list can supply the
 * choices of a selection control. selectionOptionsValid looks up the list by choices.listId and
 * the label and value columns by their ids. It requires a text label column and a value column
 * whose type matches the kind, with "state" stored in a text column. It then walks every row,
 * requiring a non-blank label and a value of the kind, and rejects the list at the first duplicate
 * value or when there are no rows at all.
 */
#include "core/authoring/references/selectioncontrols.h"

#include <set>
#include <string>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The cell of `row` under `column`: a non-null entry of its "cells", else the row's own member.
const json::Value* RowValue(const json::Value& row, std::string_view column) {
  // A null entry under "cells" counts as absent here, so the row's own member is used instead.
  const json::Value* cell = json::NonNullMember(json::NonNullMember(&row, "cells"), column);
  return cell != nullptr ? cell : row.Find(column);
}

}  // namespace

bool selectionValueMatches(const json::Value& value, std::string_view kind) {
  if (kind == "text" || kind == "state") return value.IsString();
  if (kind == "number") return value.IsNumber() && numeric(value).has_value();
  if (kind == "boolean") return value.IsBool();
  return false;
}

bool selectionOptionsValid(const json::Value* lists, const json::Value* choices,
                           std::string_view kind) {
  const json::Value* list = firstWithID(lists, json::TextMember(choices, "listId"));
  if (list == nullptr) return false;
  const json::Value* columns = json::NonNullMember(list, "columns");
  const json::Value* label = firstWithID(columns, json::TextMember(choices, "labelColumnId"));
  const json::Value* value = firstWithID(columns, json::TextMember(choices, "valueColumnId"));
  // A "state" variable keeps its choices in a text column, so its value column must be typed
  // "text".
  const std::string_view valueType = kind == "state" ? "text" : kind;
  if (label == nullptr || value == nullptr || json::TextMember(label, "type") != "text" ||
      json::TextMember(value, "type") != valueType) {
    return false;
  }
  const std::string_view labelID = json::TextMember(label, "id");
  const std::string_view valueID = json::TextMember(value, "id");
  const json::Array& rows = listMember(list, "rows");
  // There is one set per JSON type, so each value is compared only with others of its own type;
  // the string_views in `texts` point into `list` and stay valid only while it does.
  std::set<double> numbers;
  std::set<std::string_view> texts;
  std::set<bool> booleans;
  for (const json::Value& row : rows) {
    const json::Value* text = RowValue(row, labelID);
    if (text == nullptr || !text->IsString() || trimText(text->Str()).empty()) return false;
    const json::Value* v = RowValue(row, valueID);
    if (v == nullptr || !selectionValueMatches(*v, kind)) return false;
    // The type of `v` picks the set; a number reaches `numeric` only after selectionValueMatches
    // has confirmed it has a value. For example, values 1 and 1.0 both insert 1 into `numbers`, so
    // the second fails.
    const bool fresh = v->IsString() ? texts.insert(v->Str()).second
                       : v->IsBool() ? booleans.insert(v->AsBool()).second
                                     : numbers.insert(*numeric(*v)).second;
    if (!fresh) return false;
  }
  // The loop passes an empty "rows" without a check, so the empty list is refused here.
  return !rows.empty();
}

}  // namespace authoring
