// Tests only: configurations for the checks of a machine configuration, and their outcomes.
#pragma once

#include <string>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring::testing {

// The path of widget `n` of the one section of WithWidgets.
inline std::string WidgetPath(int n) {
  return "layoutPages 0 tabs 0 sections 0 widgets " + std::to_string(n);
}

// A configuration whose one layout page, tab and section hold `widgets` (a JSON list), with the
// members `more` (JSON members without braces) beside.
inline std::string WithWidgets(const std::string& widgets, const std::string& more = "") {
  return R"({"layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":)" +
         widgets + "}]}]}]" + (more.empty() ? "" : "," + more) + "}";
}

// A configuration whose one legacy function page holds `blocks` (a JSON list), with `more`.
inline std::string WithFunctionBlocks(const std::string& blocks, const std::string& more = "") {
  return R"({"functionPages":[{"id":"fp","sections":[{"id":"fs","blocks":)" + blocks + "}]}]" +
         (more.empty() ? "" : "," + more) + "}";
}

// The configuration check of `configuration` (JSON text) at the root, strict without `draft`.
inline std::string CheckOutcome(const std::string& configuration,
                                validationContext* draft = nullptr) {
  json::Value cfg = J(configuration);
  return Outcome(refineConfigurationWithContext(&cfg, {}, draft));
}

}  // namespace authoring::testing
