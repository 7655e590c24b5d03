/*
 * Draft-mode services. Both refinement entry points forward to refineModuleWithContext with the
 * caller's context, or with a local one that is dropped on return. The axis-channel builder
 * crosses the contract's axis role tables with the module's axes to list the ids that compilation
 * will generate. The two Internal checks accept a value or a storage identity, or report one Issue
 * at the path.
 */
#include "core/authoring/module/draftmode.h"

#include <set>
#include <string>
#include <utility>

#include "core/authoring/module/internal/definefields.h"
#include "core/authoring/module/module.h"
#include "core/internalstate/leaves.h"
#include "core/internalstate/path.h"
#include "core/internalstate/value.h"
#include "core/json/member.h"

namespace authoring {

base::Status refineDraftModule(const json::Value* module, const pathView& path,
                               validationContext* context) {
  // Built on every call but used only when the caller passes no context, so whatever it collects
  // ends with this call.
  validationContext fresh;
  return refineModuleWithContext(module, path, context != nullptr ? context : &fresh);
}

base::Status refineDraftModule(const contract& c, const json::Value* module, const pathView& path,
                               validationContext* context) {
  validationContext fresh;
  return refineModuleWithContext(c, module, path, context != nullptr ? context : &fresh);
}

AxisChannels canonicalDraftAxisChannels(const json::Value* module) {
  const base::Result<contract>& c = sharedContract();
  // Without a loaded shared contract there are no channels, rather than an error.
  return c ? canonicalDraftAxisChannels(*c, module) : AxisChannels{};
}

AxisChannels canonicalDraftAxisChannels(const contract& c, const json::Value* module) {
  AxisChannels out;
  const json::Array& axes =
      listMember(objectMember(objectMember(module, "options"), "configuration"), "axes");
  if (axes.empty()) return out;
  // Each role once, with its token.
  std::set<std::string, std::less<>> roles;
  for (const auto* table : {&c->AxisDefine, &c->AxisOperational}) {
    for (const json::Value& row : *table) roles.emplace(json::TextMember(&row, "role"));
  }
  std::vector<std::pair<std::string, std::string>> tokens;
  for (const std::string& role : roles) tokens.emplace_back(role, roleToken(role));
  for (const json::Value& axis : axes) {
    const std::string prefix = "axis." + std::string(json::TextMember(&axis, "id")) + ".";
    for (const auto& [role, token] : tokens) {
      // Both spellings are accepted. For axis "x" and role "speedMaximum" the signals are
      // "axis.x.speedmaximum" and "axis.x.speedMaximum", and each also gives a ".write" command.
      // When the role is already its own token, the sets keep one entry.
      for (const std::string* name : {&token, &role}) {
        out.signals.insert(prefix + *name);
        out.commands.insert(prefix + *name + ".write");
      }
    }
    for (const json::Value& custom : listMember(&axis, "customCommands")) {
      // A custom command's id is a command, and the same id plus ".feedback" is a signal.
      std::string command = prefix + "custom." + std::string(json::TextMember(&custom, "id"));
      out.signals.insert(command + ".feedback");
      out.commands.insert(std::move(command));
    }
  }
  return out;
}

base::Status validateInternalInitialValue(const json::Value* value, const pathView& path) {
  // A missing value fails just like an invalid one.
  if (value != nullptr && internalstate::ValidInitial(*value)) return {};
  return path.fail(
      "Internal initial values require bounded finite JSON without unsafe member keys");
}

base::Status validateInternalSignalDefinition(const json::Value* signal, const pathView& path) {
  const json::Value* internal = objectMember(signal, "internal");
  if (internal == nullptr) return {};
  std::string_view root = json::TextMember(internal, "rootId"),
                   leaf = json::TextMember(internal, "path");
  // A root without a path, or a path without a root, fails. An empty string counts as missing.
  if (root.empty() != leaf.empty()) {
    return failAt(path, {"internal"}, "Internal leaf storage requires a root and path together");
  }
  // Neither one given means no leaf storage, and any id is left unchecked.
  if (root.empty()) return {};
  // The path must tokenize, the root must be valid, and the id must equal the storage id computed
  // from exactly this root and path.
  if (!internalstate::Tokens(leaf) || !internalstate::ValidRootID(root) ||
      json::TextMember(internal, "id") != internalstate::StorageID(root, leaf)) {
    return failAt(path, {"internal"},
                  "Internal leaf storage identity differs from its canonical root path");
  }
  return {};
}

}  // namespace authoring
