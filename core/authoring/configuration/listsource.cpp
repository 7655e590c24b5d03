/*
 * Checks an icon or image appearance that reads its value from one column of a value list in the
 * document's configuration. ValidateCatalogListSource first checks the source's shape, then finds
 * the list, the column and the rows, and matches the column's kind to the appearance. Next it
 * requires exactly one row selector and checks the variables that selector reads through
 * Selectors. Finally it walks the rows, and a Cells object checks each non-empty cell. A cell is
 * checked either directly or through the resource property it refers to. Each step returns the
 * first failure it meets, so only the earliest problem is reported.
 */
#include "core/authoring/configuration/listsource.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/references/listlookups.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"
#include "core/machineexpr/expression.h"

namespace authoring {

namespace {

// Error texts returned through base::Fail. kIncompatible, kScalarSelector, kNumericSelector and
// kMissingIcon are followed by the appearance, the variable id or the icon text. The tests compare
// the whole resulting string.
constexpr char kTypedSource[] = "Catalog appearance requires a typed icon/image list source";
constexpr char kKnownColumn[] =
    "Catalog list bindings require a known column with 1..4096 finite rows";
constexpr char kIncompatible[] = "Catalog list column is incompatible with ";
constexpr char kOneSelector[] = "Choose one explicit catalog list selector";
constexpr char kConcrete[] = "Catalog list selectors require concrete scalar variables";
constexpr char kScalarSelector[] = "Catalog list selector requires a known scalar variable: ";
constexpr char kNumericSelector[] =
    "Catalog list expressions require numeric/Boolean variables; use a direct selector for "
    "String: ";
constexpr char kPropertyCells[] = "Catalog property cells require compatible explicit references";
constexpr char kPropertyUnavailable[] = "Catalog property is unavailable";
constexpr char kInvalidIcon[] = "Invalid finite catalog icon";
constexpr char kMissingIcon[] = "Missing project icon ";
constexpr char kMediaReference[] = "Image list cells require explicit project media references";
constexpr char kMediaKey[] = "Image list cells require canonical project media keys";

// Most rows a list may have to feed an appearance.
constexpr size_t kMaxRows = 4096;

// An object with no members counts as absent, so empty "indexedReferences" or "properties" tables
// do not trip kConcrete.
bool NonEmptyObject(const json::Value* v) {
  return v != nullptr && v->IsObject() && !v->Obj().empty();
}

// The whole text must match, not a substring. When `group` is given, the first capture group is
// written to it; that is how the key is pulled out of a media reference.
bool Matches(std::string_view text, const RE2& re, std::string* group = nullptr) {
  re2::StringPiece in(text.data(), text.size());
  return group != nullptr ? RE2::FullMatch(in, re, group) : RE2::FullMatch(in, re);
}

// The variables that select the row (step 7): known scalar variables, numeric or Boolean in an
// expression; a missing one is the context's to report.
base::Status Selectors(ResourceProperties& resources, const json::Value& source,
                       validationContext* context, const pathView& path) {
  // Ids come from the selector object or from the parsed expression, never both. A lookup selector
  // leaves the list empty.
  std::vector<std::string> ids;
  const json::Value* selector = objectMember(&source, "selector");
  // The expression counts only when there is no selector object. The caller has already required
  // exactly one selector, so this just chooses the branch.
  const bool expression = selector == nullptr && !json::TextMember(&source, "expression").empty();
  if (selector != nullptr) {
    ids.emplace_back(json::TextMember(selector, "parameterId"));
  } else if (expression) {
    auto parsed = machineexpr::Parse(json::TextMember(&source, "expression"));
    if (!parsed) return std::unexpected(parsed.error());
    // An expression that does not parse fails here with the parser's own error (for example
    // "incomplete expression"), before any variable is looked up.
    ids = parsed->IDs;
  }
  if (ids.empty()) return {};
  const json::Value& expanded = resources.expanded();
  for (const std::string& id : ids) {
    const json::Value* p = validationContext::lookup(context, &expanded, id);
    if (p == nullptr) {
      // The context decides how to treat a missing variable. Without a draft the returned status
      // is an error and stops the check. In a draft it is recorded and succeeds, so the loop goes
      // on to the next id.
      if (auto s = validationContext::missing(context, id, path); !s) return s;
      continue;
    }
    // Arrays and structured variables cannot pick one row, whichever kind of selector names them.
    if (isTrue(p, "structured") || isTrue(p, "isArray")) return base::Fail(kScalarSelector + id);
    std::string_view kind = json::TextMember(p, "kind");
    // Only the expression path restricts the kind. A direct selector may name a text variable,
    // whereas `$t == "a"` with t of kind text fails here.
    if (expression && kind != "number" && kind != "boolean") {
      return base::Fail(kNumericSelector + id);
    }
  }
  return {};
}

// Checks the value of one row against the appearance.
class Cells {
 public:
  // Whether to check for icons and whether the column holds plain image strings are settled once
  // per source, not once per row.
  Cells(const contract& c, const json::Value* configuration, std::string_view appearance,
        std::string_view columnType)
      : contract_(c.withDraft(nullptr)),
        configuration_(configuration),
        icon_(appearance == "icon"),
        imageColumn_(columnType == "image") {}

  // There are three paths. Icons go to icon(). An image column needs a string that is a full media
  // reference. Any other column needs an object of kind "media" whose id gives the key. Both media
  // paths end in the same asset-key rule.
  base::Status check(const json::Value& value) {
    if (icon_) return icon(value);
    std::string key;
    if (imageColumn_) {
      if (!value.IsString() || !Matches(value.Str(), SharedPatterns().media_reference, &key)) {
        return base::Fail(kMediaReference);
      }
    } else {
      if (json::TextMember(&value, "kind") != "media") return base::Fail(kMediaReference);
      std::string_view id = json::TextMember(&value, "id");
      // An id that is not a full reference is used, trimmed, as the key itself. For example, "
      // a.png\t" becomes "a.png", which the key pattern accepts.
      if (!Matches(id, SharedPatterns().media_reference, &key)) key = trimText(id);
    }
    if (!Matches(key, SharedPatterns().media_asset_id)) return base::Fail(kMediaKey);
    return {};
  }

 private:
  base::Status icon(const json::Value& value) {
    // The contract's icon schema decides which values are icons. An error that carries no issue is
    // not a rejection of the value, so it is passed up unchanged; a schema issue becomes
    // kInvalidIcon.
    if (auto parsed = contract_.parseRoot("pageWidgetIconSchema", value); !parsed) {
      if (IssueOf(parsed.error()) == nullptr) return std::unexpected(parsed.error());
      return base::Fail(kInvalidIcon);
    }
    // Built-in icon names and any other non-"lucide:" values need nothing more once the schema
    // accepts them.
    if (!value.IsString() || !value.Str().starts_with("lucide:")) return {};
    // The library set is built on the first "lucide:" cell only, and then reused for every later
    // row of the same source.
    if (!library_) {
      library_.emplace();
      for (const json::Value& icon : listMember(configuration_, "iconLibrary")) {
        if (const json::Value* id = json::NonNullMember(&icon, "id");
            id != nullptr && id->IsString()) {
          library_->insert(id->Str());
        }
      }
    }
    if (!library_->contains(value.Str()))
      return base::Fail(kMissingIcon + std::string(value.Str()));
    return {};
  }

  const contract contract_;
  const json::Value* configuration_;
  const bool icon_;
  const bool imageColumn_;
  // The views point into the configuration's own strings, so the configuration must outlive this
  // Cells object.
  std::optional<std::unordered_set<std::string_view>> library_;
};

}  // namespace

base::Status validateCatalogListSourceWithContext(const json::Value& document,
                                                  const json::Value& source,
                                                  std::string_view appearance,
                                                  validationContext* context,
                                                  const pathView& path) {
  // Each call builds fresh ResourceProperties. Callers that check many sources of one document use
  // ValidateCatalogListSource directly, so that the indexes are shared.
  ResourceProperties resources(document);
  return ValidateCatalogListSource(nullptr, resources, source, appearance, context, path);
}

base::Status validateCatalogListSourceWithContext(const contract& c, const json::Value& document,
                                                  const json::Value& source,
                                                  std::string_view appearance,
                                                  validationContext* context,
                                                  const pathView& path) {
  ResourceProperties resources(document);
  return ValidateCatalogListSource(&c, resources, source, appearance, context, path);
}

base::Status ValidateCatalogListSource(const contract* c, ResourceProperties& resources,
                                       const json::Value& source, std::string_view appearance,
                                       validationContext* context, const pathView& path) {
  if (json::TextMember(&source, "mode") != "list" ||
      (appearance != "icon" && appearance != "image")) {
    return base::Fail(kTypedSource);
  }
  const json::Value* configuration = resources.configuration();
  // A missing list makes `list` null, and the member lookups below then yield null, so every
  // unknown name ends at kKnownColumn.
  const json::Value* list = firstWithID(json::NonNullMember(configuration, "valueLists"),
                                        json::TextMember(&source, "listId"));
  const json::Value* column =
      firstWithID(json::NonNullMember(list, "columns"), json::TextMember(&source, "field"));
  const json::Value* rows = json::NonNullMember(list, "rows");
  // Rows must number from 1 to kMaxRows. For example, 4096 rows pass and 4097 fail, as do "[]" and
  // a rows object.
  if (column == nullptr || rows == nullptr || !rows->IsArray() || rows->Arr().empty() ||
      rows->Arr().size() > kMaxRows) {
    return base::Fail(kKnownColumn);
  }
  std::string_view columnType = json::TextMember(column, "type");
  // Column types are mapped to the kind of value they hold: text becomes string and image becomes
  // media. Other types such as icon, media and page pass through unchanged.
  std::string_view columnKind = columnType == "text"    ? "string"
                                : columnType == "image" ? "media"
                                                        : columnType;
  std::string_view property = json::TextMember(&source, "property");
  // With a property, the kind offered is that of the named property of the referenced resource.
  // For example, page with icon gives "icon", which suits an icon appearance, while page with
  // title does not.
  std::string_view offered =
      property.empty() ? columnKind : listPropertyKinds(columnKind, property);
  if (offered != (appearance == "icon" ? "icon" : "media")) {
    return base::Fail(kIncompatible + std::string(appearance));
  }
  const json::Value* lookup = json::NonNullMember(&source, "lookup");
  // Each present selector adds one. An empty selector object still counts, and an empty expression
  // or a null lookup does not.
  const int selectors = (objectMember(&source, "selector") != nullptr) +
                        !json::TextMember(&source, "expression").empty() + (lookup != nullptr);
  if (selectors != 1) return base::Fail(kOneSelector);
  if (NonEmptyObject(json::NonNullMember(&source, "indexedReferences")) ||
      NonEmptyObject(json::NonNullMember(&source, "properties"))) {
    return base::Fail(kConcrete);
  }
  const json::Value& document = resources.document();
  // A lookup is compiled only when the document carries "privateOptions". Otherwise the lookup is
  // accepted without further checks.
  if (lookup != nullptr && json::NonNullMember(&document, "privateOptions") != nullptr) {
    if (auto compiled = compileListLookupAuthoring(document, *lookup, context); !compiled) {
      return std::unexpected(compiled.error());
    }
  }
  // Variables are checked before any row, so in strict mode an unknown variable is reported ahead
  // of any bad cell.
  if (auto s = Selectors(resources, source, context, path); !s) return s;
  const base::Result<contract>& shared =
      c != nullptr ? base::Result<contract>(*c) : sharedContract();
  if (!shared) return std::unexpected(shared.error());
  Cells cells(*shared, configuration, appearance, columnType);
  std::string_view field = json::TextMember(&source, "field");
  for (const json::Value& row : rows->Arr()) {
    const json::Value* cell = listCell(row, field);
    // Missing, null and empty-string cells mean "no value" for that row and are skipped.
    if (cell == nullptr || cell->IsNull() || (cell->IsString() && cell->Str().empty())) continue;
    if (property.empty()) {
      if (auto s = cells.check(*cell); !s) return s;
      continue;
    }
    // A property cell must be a reference object of the column's own kind. For example, an axis
    // reference in a page column fails.
    if (!cell->IsObject() || json::TextMember(cell, "kind") != columnKind) {
      return base::Fail(kPropertyCells);
    }
    std::optional<json::Value> resolved =
        resources.resolve(propertyReference(json::TextMember(cell, "id"), columnKind, property));
    if (!resolved) return base::Fail(kPropertyUnavailable);
    const json::Value* value = resolved->Find("source");
    // A resolved property without "source" is checked as a null value, so it is judged by the same
    // rules as a literal cell.
    if (auto s = cells.check(value != nullptr ? *value : json::Value()); !s) return s;
  }
  return {};
}

}  // namespace authoring
