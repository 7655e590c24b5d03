// Readonly properties of the resources of a machine configuration (the title of a page, the unit
// of a variable, the row count of a value list) that page-builder values and list sources read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/authoring/builder/propertykinds.h"
#include "core/authoring/engine/context.h"
#include "core/json/value.h"

namespace authoring {

// What a resource property source ({"kind", "id", "property"}) stands for in the document's
// configuration: {"type": the declared kind, "source": the current value} ("source" left out
// where the resource has no value, "qualityParameterId" instead for a variable's quality), or
// nothing when the pair has no kind, the document no configuration or the resource is unknown.
std::optional<json::Value> resolveBuilderProperty(const json::Value& document,
                                                  const json::Value& source);

// Resolves the property sources of one document, indexing each resource collection and building
// the expanded parameter list once. The document must outlive it unchanged.
class ResourceProperties {
 public:
  explicit ResourceProperties(const json::Value& document);
  // The same with the configuration's expanded parameter list already built.
  ResourceProperties(const json::Value& document, json::Value expanded);
  std::optional<json::Value> resolve(const json::Value& source);
  const json::Value& document() const { return document_; }
  // options.configuration, or nullptr.
  const json::Value* configuration() const { return configuration_; }
  // The configuration's expanded parameter list (identity off, no extra references).
  const json::Value& expanded();

 private:
  const json::Value* resource(std::string_view kind, std::string_view id);

  const json::Value& document_;
  const json::Value* configuration_;
  std::map<std::string, FirstByID, std::less<>> collections_;
  std::optional<json::Value> expanded_;
  std::optional<FirstByID> expandedIndex_;
};

}  // namespace authoring
