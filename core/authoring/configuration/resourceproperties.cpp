/*
 * Resolves resource property sources ({kind, id, property}) against a document's
 * options.configuration. resolve reads the property's declared kind, finds the resource through
 * the collection its kind maps to and fills a record by a rule chosen per property. Collections
 * are indexed by id on their first lookup and kept. Variables absent from "parameters" fall back
 * to the expanded parameter list, which is built once on demand unless the constructor is given
 * it.
 */
#include "core/authoring/configuration/resourceproperties.h"

#include <string>
#include <utility>

#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The configuration member that holds the resources of a kind; none for media and unknown kinds.
std::string_view Collection(std::string_view kind) {
  // Kinds are matched exactly; an unknown kind gives an empty view, which resource() turns into
  // nullptr.
  static constexpr std::pair<std::string_view, std::string_view> kCollections[] = {
      {"variable", "parameters"},  {"page", "layoutPages"}, {"axis", "axes"},
      {"recipe", "recipes"},       {"logger", "loggers"},   {"linearization", "linearizations"},
      {"value-list", "valueLists"}};
  for (const auto& [k, collection] : kCollections) {
    if (k == kind) return collection;
  }
  return {};
}

// The value of a property that has no rule of its own: the resource's member, or the default of
// the declared kind.
json::Value PlainProperty(const json::Value* resource, std::string_view property,
                          std::string_view kind) {
  // A non-null member wins whatever its JSON type; the defaults only fill a member that is missing
  // or null.
  if (const json::Value* v = json::NonNullMember(resource, property)) return *v;
  if (kind == "number") return json::Value::Int(0);
  if (kind == "boolean") return json::Value::Bool(false);
  return json::Value::String("");
}

}  // namespace

std::optional<json::Value> resolveBuilderProperty(const json::Value& document,
                                                  const json::Value& source) {
  // A fresh object is built per call, so no index or expanded list is shared between calls.
  return ResourceProperties(document).resolve(source);
}

ResourceProperties::ResourceProperties(const json::Value& document)
    : document_(document),
      configuration_(objectMember(objectMember(&document, "options"), "configuration")) {}

ResourceProperties::ResourceProperties(const json::Value& document, json::Value expanded)
    : ResourceProperties(document) {
  // Set after delegation, so expanded() returns this list and never runs runParameters.
  expanded_ = std::move(expanded);
}

const json::Value& ResourceProperties::expanded() {
  if (!expanded_) {
    expanded_ = configuration_ != nullptr ? runParameters(*configuration_, false, {})->list
                                          : json::Value::NewArray();
  }
  return *expanded_;
}

const json::Value* ResourceProperties::resource(std::string_view kind, std::string_view id) {
  std::string_view collection = Collection(kind);
  if (collection.empty()) return nullptr;
  auto it = collections_.find(kind);
  if (it == collections_.end()) {
    // Each kind's index is built once; the map owns a copy of the kind as its key, which
    // std::less<> lets a string_view find.
    it = collections_.emplace(std::string(kind), FirstByID(listMember(configuration_, collection)))
             .first;
  }
  // A variable found in "parameters" wins over the expanded list. That list is searched, and
  // indexed on first need, only for variables missing there.
  if (const json::Value* found = it->second.find(id); found != nullptr || kind != "variable") {
    return found;
  }
  if (!expandedIndex_) expandedIndex_.emplace(listOf(&expanded()));
  return expandedIndex_->find(id);
}

std::optional<json::Value> ResourceProperties::resolve(const json::Value& source) {
  std::string_view kind = json::TextMember(&source, "kind"), id = json::TextMember(&source, "id"),
                   property = json::TextMember(&source, "property");
  std::string_view declared = listPropertyKinds(kind, property);
  if (declared.empty() || configuration_ == nullptr) return std::nullopt;
  const json::Value* found = resource(kind, id);
  if (found == nullptr) return std::nullopt;
  json::Value out = json::Value::NewObject(2);
  json::Object& record = out.Obj();
  record.Set("type", json::Value::String(declared));
  if (kind == "variable" && property == "quality") {
    record.Set("qualityParameterId", json::Value::String(id));
  } else if (property == "title" || property == "description") {
    // A title reads the resource's "label" and a description its "description". For example, if
    // the pair is declared, {"kind":"page","id":"p","property":"title"} finds p in "layoutPages"
    // and sets "source" to p's label text.
    record.Set("source", json::Value::String(
                             json::TextMember(found, property == "title" ? "label" : property)));
  } else if (property == "minimum" || property == "maximum") {
    // A missing or null limit leaves the record with "type" only.
    if (const json::Value* limit = json::NonNullMember(found, property))
      record.Set("source", *limit);
  } else if (property == "rowCount") {
    record.Set("source", json::Value::Int(static_cast<int64_t>(listMember(found, "rows").size())));
  } else if (property == "columnCount") {
    // An absent or null "columns" counts as 5 columns.
    const json::Value* columns = json::NonNullMember(found, "columns");
    record.Set(
        "source",
        json::Value::Int(columns == nullptr ? 5 : static_cast<int64_t>(listOf(columns).size())));
  } else {
    record.Set("source", PlainProperty(found, property, declared));
  }
  return out;
}

}  // namespace authoring
