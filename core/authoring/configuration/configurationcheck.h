// The machine configuration check: the semantic gate of a machine configuration after the
// contract has checked its structure. Ids, groups, value lists, loggers, variables, pages,
// widgets, function blocks, axes and toolbar; the first fault comes back as an Issue whose path
// leads from the document root. Strict without a validation context; in draft mode (with one) a
// reference to a missing variable is recorded as a diagnostic and the check goes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/authoring/configuration/resourceproperties.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/textset.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Messages that the check's parts share.
inline constexpr char kDuplicateConfigurationID[] = "Duplicate configuration id ";
inline constexpr char kUnknownReference[] = "Unknown reference ";

// Checks `configuration` (nullptr reads as an empty one) at `path`; in draft mode the context
// first takes the configuration's unresolved records in and rewrites them in place.
base::Status refineConfigurationWithContext(const json::Value* configuration, const pathView& path,
                                            validationContext* context);
// `list` holds an object whose "id" equals the text of `value` (a value that is no text reads as
// ""), else the Issue "Unknown reference " + that text at `path`. A linear scan.
base::Status requireItem(const json::Value* value, const json::Value* list, const pathView& path);
// The group ids of a variable, in order and each once: its "groupIds" when present, else its
// non-empty "groupId" alone. A new list whose elements are the variable's own values.
json::Value variableGroupIDs(const json::Value& parameter);

// The state of one run of the check, which its parts share. Elements that the check descends into
// take `path`, the element's own path: a part extends it while it descends and restores it.
struct configurationCheck {
  using idSet = textSet;

  validationContext* context;        // none in strict mode
  const json::Value& configuration;  // read only
  json::Value parameters;            // the expanded parameter list, built once for the run
  idSet layoutIDs;                   // ids seen so far in the version-2 layout
  idSet configurationIDs;            // ids of legacy pages, axes, parameters and shortcuts

  configurationCheck(validationContext* context, const json::Value& configuration);
  configurationCheck(const configurationCheck&) = delete;
  configurationCheck& operator=(const configurationCheck&) = delete;

  // The visibility, enabling and (with `state`) state expressions of an element are Boolean
  // expressions over the parameters.
  base::Status access(const json::Value* item, const pathView& path, bool state);
  // One widget of the version-2 layout, with its children, views and view items.
  base::Status widget(const json::Value* widget, pathStack& path);
  // One function block: of a legacy function page (`legacy`) or of a layout function widget.
  base::Status function(const json::Value* block, pathStack& path, bool legacy);
  // One item of a legacy synoptic.
  base::Status legacyOverlay(const json::Value* item, pathStack& path);
  // The configuration's toolbar; `path` is the configuration's path.
  base::Status toolbar(pathStack& path);
  // The "memberMetadata" of one variable.
  base::Status memberMetadata(const json::Value* parameter, const pathView& path);
  // A selection control (checkbox, switch, radio, select) against its variable and choices.
  base::Status selectionWidget(const json::Value* widget, const pathView& path);

  // The id of `element` ("" when it has none) joins `ids`, else "Duplicate configuration id "
  // at `path` followed by "id".
  base::Status enter(idSet& ids, const json::Value* element, const pathView& path);
  // requireItem against the configuration's list `collection`, through an index of the run.
  base::Status require(std::string_view collection, const json::Value* value, const pathView& path);
  // The first element of the configuration's list `collection` whose id is `id`, or nullptr.
  const json::Value* byID(std::string_view collection, std::string_view id);
  // The expanded parameters and the configuration's own "parameters", indexed for the run.
  ParameterIndex& expanded() { return expanded_; }
  ParameterIndex& own() { return own_; }
  // The document {"options": {"configuration": ...}} with the run's expanded list, for list
  // sources.
  ResourceProperties& resources();

 private:
  ParameterIndex expanded_;
  ParameterIndex own_;
  ListsByID collections_;
  json::Value document_;
  std::optional<ResourceProperties> resources_;
};

// The configuration check in draft mode: with `context`, or a fresh one whose diagnostics are
// dropped after the call.
base::Status refineConfigurationDraft(const json::Value* configuration, const pathView& path,
                                      validationContext* context);

}  // namespace authoring
