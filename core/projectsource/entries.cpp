/*
 * Builds the default authoring entries from the authoring parsers. The icon and draft entries are
 * wrapped so their results fit the entry signatures; the draft result is moved field by field into
 * DraftResult.
 */
#include "core/projectsource/entries.h"

#include <utility>

#include "core/authoring/componentlibrary.h"
#include "core/authoring/draftentry.h"
#include "core/authoring/engine/builtin.h"
#include "core/authoring/icons.h"
#include "core/base/hash.h"

namespace projectsource {

namespace {

base::Result<json::Value> IconLibrary(const json::Value& icons) {
  return authoring::ParseIconLibrary(icons);
}

base::Result<DraftResult> Draft(const json::Value& draft, const json::Value& library,
                                const json::Value& icons) {
  base::Result<authoring::DraftResult> r =
      authoring::ParseDraftWithResources(draft, library, icons);
  if (!r) return std::unexpected(std::move(r.error()));
  return DraftResult{std::move(r->Config), std::move(r->Diagnostics)};
}

}  // namespace

const AuthoringEntries& DefaultAuthoring() {
  // A function-local static, built once on first use and shared by every caller; Memo and Pool
  // stay null, and the contract is "builtin " followed by the SHA-256 hex of the built-in contract
  // text.
  static const AuthoringEntries entries{
      .ParseBuilderComponentLibrary = authoring::ParseBuilderComponentLibrary,
      .ParseIconLibrary = IconLibrary,
      .ParseDraftWithResources = Draft,
      .Contract = "builtin " + base::Sha256Hex(authoring::builtinContractText()),
  };
  return entries;
}

}  // namespace projectsource
