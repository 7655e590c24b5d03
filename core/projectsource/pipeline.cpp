/*
 * Validates a whole project source document and assembles the compiled pieces that normalization
 * then consumes. validateProjectSourceWithPolicy runs its stages in order: envelope, builder
 * component and icon libraries, the global pages draft and its shared-page rules, line authoring,
 * then each machine's draft and permission names. It returns the first failure, except that under
 * the operational policy a machine's unresolved references are held back until every machine has
 * passed the other checks. The public entry points differ in policy, in what they return and in
 * how they hand the document to normalization; ValidateOperational first drops the editor-managed
 * members.
 */
#include "core/projectsource/internal/pipeline.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/projectsource/internal/drafts.h"
#include "core/projectsource/internal/envelope.h"
#include "core/projectsource/internal/lines.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/normalize.h"
#include "core/projectsource/internal/pages.h"
#include "core/projectsource/reading.h"
#include "core/projectsource/source.h"

namespace projectsource {

namespace {

// Scope and label handed to validateSharedPages for the project's globalPages draft.
constexpr char kGlobalScope[] = "global";
constexpr char kGlobalLabel[] = "Pagine globali";
// The members that the editor manages and jobs and previews do not check, in byte order.
constexpr std::string_view kEditorManagedMembers[] = {"editor", "location", "mediaAssets",
                                                      "toolchainLock"};

// The path is the prefix followed by the issue's own steps, e.g. prefix machines/0/config and
// issue path options/x give machines/0/config/options/x. An issue without a code yields a
// diagnostic with only a path and a message.
json::Value IssueDiagnostic(const SourcePath& prefix, const authoring::Issue& issue) {
  json::Value path = prefix.ToJSON();
  const json::Value written = issue.ToJSON();
  for (const json::Value& step : written.Find("path")->Arr()) path.Arr().push_back(step);
  if (issue.Code.empty()) return Diagnostic(std::move(path), issue.Message);
  return Diagnostic(std::move(path), issue.Message, issue.Code, issue.VariableID);
}

base::Error IssueError(const SourcePath& prefix, const authoring::Issue& issue) {
  return ContentError(IssueDiagnostic(prefix, issue));
}

// The operational block that a machine's draft result records, if any: its first unresolved
// variable, else its first unresolved array member, else its first diagnostic.
std::optional<base::Error> OperationalBlock(const SourcePath& prefix, const DraftResult& result) {
  const json::Value* configuration = MemberOf(result.Config.Find("options"), "configuration");
  std::span<const json::Value> variables = ListOf(MemberOf(configuration, "unresolvedVariables"));
  if (!variables.empty()) {
    // Only the entry at index 0 is reported, with its id as the missing variable.
    return IssueError(prefix, {{"options", "configuration", "unresolvedVariables", int64_t{0}},
                               kUnresolvedVariablesBlock,
                               kMissingVariableReference,
                               std::string(TextMember(variables[0], "id"))});
  }
  std::span<const json::Value> members = ListOf(MemberOf(configuration, "unresolvedArrayMembers"));
  if (!members.empty()) {
    // The variable is named rootId.memberPath, e.g. rootId "recipe" with memberPath "speed" gives
    // "recipe.speed".
    std::string variable(TextMember(members[0], "rootId"));
    variable += '.';
    variable += TextMember(members[0], "memberPath");
    return IssueError(prefix, {{"options", "configuration", "unresolvedArrayMembers", int64_t{0}},
                               kUnresolvedArrayMembersBlock,
                               kMissingVariableReference,
                               std::move(variable)});
  }
  // Without unresolved references, the draft's first diagnostic is the block; no diagnostics means
  // no block.
  if (!result.Diagnostics.empty()) return IssueError(prefix, result.Diagnostics.front());
  return std::nullopt;
}

// Permission code to name, from the project's list and then from each machine's configuration.
using PermissionNames = std::unordered_map<std::string, std::string>;

// Codes and names are trimmed and non-object entries are skipped; a repeated code keeps the last
// name given.
PermissionNames ProjectPermissionNames(const json::Value& document) {
  PermissionNames names;
  for (const json::Value& entry : ListOf(document.Find("permissions"))) {
    if (!entry.IsObject()) continue;
    names[std::string(trimSourceText(TextMember(entry, "code")))] =
        std::string(trimSourceText(TextMember(entry, "name")));
  }
  return names;
}

// Adds the machine's permissions to `names`, which already holds the project list and every
// earlier machine's entries, so a code named differently anywhere before fails here at the entry's
// code. Machine names are compared as written, not trimmed, so they must match a trimmed project
// name exactly.
base::Status MachinePermissionNames(const json::Value& config, const SourcePath& prefix,
                                    PermissionNames& names) {
  const json::Value* configuration = MemberOf(config.Find("options"), "configuration");
  std::span<const json::Value> permissions = ListOf(MemberOf(configuration, "permissions"));
  for (size_t j = 0; j < permissions.size(); ++j) {
    std::string_view code = TextMember(permissions[j], "code");
    std::string_view name = TextMember(permissions[j], "name");
    auto [at, added] = names.try_emplace(std::string(code), name);
    if (!added && at->second != name) {
      std::string message = "Il codice ";
      message += code;
      message += " identifica permessi con nomi diversi";
      return FailAt(prefix / "options" / "configuration" / "permissions" / j / "code", message);
    }
    at->second = name;
  }
  return {};
}

// Every draft the pipeline compiles, in its order: the global pages, each line's presentation,
// each machine's configuration.
std::vector<const json::Value*> DraftsOf(const json::Value& document) {
  std::vector<const json::Value*> drafts;
  if (const json::Value* pages = document.Find("globalPages")) drafts.push_back(pages);
  for (const json::Value& line : ListOf(document.Find("lines"))) {
    // A line contributes only when linePresentationDraft finds a presentation draft in its config.
    if (const json::Value* presentation = linePresentationDraft(OrNull(line.Find("config")))) {
      drafts.push_back(presentation);
    }
  }
  for (const json::Value& machine : ListOf(document.Find("machines"))) {
    // Every machine contributes an entry, even without a config, read through the same OrNull
    // lookup that the machines loop passes to drafts.Of.
    drafts.push_back(&OrNull(machine.Find("config")));
  }
  return drafts;
}

}  // namespace

// An error carrying an authoring issue keeps the issue's path under `prefix`, along with its code
// and variable; any other error becomes a diagnostic at `prefix` with its message.
base::Error projectAuthoringError(const SourcePath& prefix, const base::Error& failure) {
  if (const authoring::Issue* issue = authoring::IssueOf(failure)) {
    return IssueError(prefix, *issue);
  }
  return ContentError(Diagnostic(prefix.ToJSON(), failure.What()));
}

base::Result<projectComposition> validateProjectSourceWithPolicy(
    const json::Value& document, Policy policy, const AuthoringEntries& authoring) {
  // The envelope is checked before anything is compiled, and its error is returned as is.
  if (base::Status s = validateProjectEnvelope(document); !s) {
    return std::unexpected(std::move(s.error()));
  }
  projectComposition out;
  // A library that is present but fails to parse stops validation with a diagnostic under its
  // member name. When it is absent, the drafts below compile against an empty array and the
  // has-flag stays false.
  if (const json::Value* library = document.Find("builderComponents")) {
    base::Result<json::Value> parsed = authoring.ParseBuilderComponentLibrary(*library);
    if (!parsed) {
      return std::unexpected(projectAuthoringError({"builderComponents"}, parsed.error()));
    }
    out.builderComponents = std::move(*parsed);
    out.hasBuilderLibrary = true;
  }
  if (const json::Value* icons = document.Find("iconLibrary")) {
    base::Result<json::Value> parsed = authoring.ParseIconLibrary(*icons);
    if (!parsed) return std::unexpected(projectAuthoringError({"iconLibrary"}, parsed.error()));
    out.iconLibrary = std::move(*parsed);
    out.hasIconLibrary = true;
  }
  ProjectDrafts drafts(authoring,
                       out.hasBuilderLibrary ? out.builderComponents : json::Value::NewArray(),
                       out.hasIconLibrary ? out.iconLibrary : json::Value::NewArray());
  // With a pool, every draft is handed to Prefetch up front in DraftsOf's order. The later
  // drafts.Of calls reach the same values, so DraftsOf must stay in step with the lookups below.
  if (authoring.Pool) drafts.Prefetch(DraftsOf(document));
  // Recorded from the drafts; ParseToRead and ParseOwnedToRead clear it afterwards.
  out.sharedConfigs = drafts.Shared();

  if (const json::Value* pages = document.Find("globalPages")) {
    const DraftOutcome& result = drafts.Of(*pages);
    if (!result) return std::unexpected(projectAuthoringError({"globalPages"}, result.error()));
    // The shared-page rules inspect the compiled configuration, not the source; their errors
    // already have the envelope form and are returned unchanged.
    if (base::Status s = validateSharedPages(result->Config, kGlobalScope, kGlobalLabel); !s) {
      return std::unexpected(std::move(s.error()));
    }
    out.globalPages = result->Config;
  }
  // Lines are checked after the global pages and before any machine.
  if (base::Status s = validateLineAuthoring(document, drafts); !s) {
    return std::unexpected(std::move(s.error()));
  }

  // Seeded once from the project, so each machine is compared against the project's names and
  // those of earlier machines.
  PermissionNames permissions = ProjectPermissionNames(document);
  std::optional<base::Error> block;
  std::span<const json::Value> machines = ListOf(document.Find("machines"));
  out.machines.reserve(machines.size());
  for (size_t i = 0; i < machines.size(); ++i) {
    const SourcePath prefix{"machines", i, "config"};
    const DraftOutcome& result = drafts.Of(OrNull(machines[i].Find("config")));
    if (!result) return std::unexpected(projectAuthoringError(prefix, result.error()));
    // Only the first block is kept, and it is returned after the loop, so a later machine's
    // authoring or permission error takes precedence over it; the editing policy never computes
    // one.
    if (policy == Policy::kOperational && !block) block = OperationalBlock(prefix, *result);
    if (base::Status s = MachinePermissionNames(result->Config, prefix, permissions); !s) {
      return std::unexpected(std::move(s.error()));
    }
    out.machines.push_back(result->Config);
  }
  if (block) return std::unexpected(std::move(*block));
  return out;
}

// Runs under the editing policy and keeps only success or the error, discarding the composition.
base::Status Validate(const json::Value& document, const AuthoringEntries& authoring) {
  base::Result<projectComposition> r =
      validateProjectSourceWithPolicy(document, Policy::kEditing, authoring);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

base::Status ValidateOperational(const json::Value& document, const AuthoringEntries& authoring) {
  // A document that is not an object is passed on unchanged; otherwise the members are copied in
  // their order.
  json::Value copy = document;
  if (document.IsObject()) {
    copy = json::Value::NewObject(document.Obj().size());
    for (const json::Member& m : document.Obj()) {
      // binary_search needs kEditorManagedMembers sorted, which is why that list is kept in byte
      // order; a name placed out of order could be missed and kept in the copy.
      if (std::ranges::binary_search(kEditorManagedMembers, m.Key())) continue;
      copy.Obj().Append(m.key, m.value);
    }
  }
  base::Result<projectComposition> r =
      validateProjectSourceWithPolicy(copy, Policy::kOperational, authoring);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Normalize receives the original document and the composition, with sharedConfigs as the drafts
// reported it.
base::Result<json::Value> Parse(const json::Value& document, const AuthoringEntries& authoring) {
  base::Result<projectComposition> r =
      validateProjectSourceWithPolicy(document, Policy::kEditing, authoring);
  if (!r) return std::unexpected(std::move(r.error()));
  return Normalize(document, std::move(*r));
}

base::Result<json::Value> ParseToRead(const json::Value& document,
                                      const AuthoringEntries& authoring) {
  base::Result<projectComposition> r =
      validateProjectSourceWithPolicy(document, Policy::kEditing, authoring);
  if (!r) return std::unexpected(std::move(r.error()));
  // Nothing will change the copy: what the memo keeps may be part of it.
  r->sharedConfigs = false;
  return Normalize(document, std::move(*r));
}

// The document is taken by value, validated, then moved into NormalizeOwned.
base::Result<json::Value> ParseOwnedToRead(json::Value document,
                                           const AuthoringEntries& authoring) {
  base::Result<projectComposition> r =
      validateProjectSourceWithPolicy(document, Policy::kEditing, authoring);
  if (!r) return std::unexpected(std::move(r.error()));
  // Cleared for the same reason as in ParseToRead.
  r->sharedConfigs = false;
  return NormalizeOwned(std::move(document), std::move(*r));
}

}  // namespace projectsource
