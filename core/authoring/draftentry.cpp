// The draft entry. A draft without unresolved records is compiled first and answered compiled when
// its compiled form names no missing variable; otherwise it is parsed in draft mode, walked for its
// references, and answered with its diagnostics, or compiled after all when none remains.
#include "core/authoring/draftentry.h"

#include <optional>
#include <string>
#include <utility>

#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/composition/pipeline.h"
#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/draft/draftwalk.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/icons.h"
#include "core/authoring/stages.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Reaches options.configuration of a document. Both the unresolved-record check and the collection
// of the draft's own pageBuilder components read through it.
const json::Value* Configuration(const json::Value& document) {
  return objectMember(objectMember(&document, "options"), "configuration");
}

// A fresh context for `document`.
void Prepare(validationContext& context, const json::Value& document,
             const std::optional<validationContext::textSet>& definitions) {
  // Every context built here gets the same component definitions, so the fast path and the draft
  // path check references against the same set of ids.
  context.machineDefinitions = definitions;
  const json::Value* builder =
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  // Private keeps its default unless the document carries privateOptions.configurationBuilder,
  // which compiled documents do and bare drafts may not.
  if (builder != nullptr) context.Private = *builder;
}

// True when a diagnostic names `id` itself or, through Below, a variable under it. With
// diagnostics ghost, mot.speed and gho, the records ghost and mot are kept, but gh is dropped: no
// diagnostic equals it, and being a text prefix of ghost does not count.
bool Names(const std::vector<Issue>& diagnostics, std::string_view id) {
  for (const Issue& d : diagnostics) {
    if (d.VariableID == id || Below(d.VariableID, id)) return true;
  }
  return false;
}

// Keeps the entries of the configuration's list `key` that `keep` answers true for; removes the
// list when none is kept.
template <class F>
void KeepNamed(json::Value& configuration, std::string_view key, F&& keep) {
  // A missing key, or one that is not an array, leaves the configuration untouched.
  json::Value* list = configuration.Obj().Find(key);
  if (list == nullptr || !list->IsArray()) return;
  json::Value kept = json::Value::NewArray();
  // Kept entries are copied into a new array in their original order.
  for (const json::Value& entry : list->Arr()) {
    if (keep(entry)) kept.Arr().push_back(entry);
  }
  // An empty list is erased rather than left as [], so a fully resolved draft shows no
  // unresolvedVariables member at all.
  if (kept.Arr().empty()) {
    configuration.Obj().Erase(key);
  } else {
    configuration.Obj().Set(key, std::move(kept));
  }
}

// Only a draft with both unresolved lists empty is tried on the fast path. Otherwise the records
// themselves must be pruned against the diagnostics first.
bool Clean(const json::Value& document) {
  const json::Value* configuration = Configuration(document);
  return listMember(configuration, "unresolvedVariables").empty() &&
         listMember(configuration, "unresolvedArrayMembers").empty();
}

// The answer of the fast path, nothing when the draft path must run, or the error.
base::Result<std::optional<DraftResult>> FastPath(
    const contract& c, const json::Value& document, const json::Value& library,
    const json::Value& icons, const std::optional<validationContext::textSet>& definitions,
    std::optional<base::Error>& compileError) {
  // A compile failure is not returned here. It is parked in compileError and nullopt sends the
  // caller down the draft path, which decides later whether this error or the draft parse's error
  // answers.
  base::Result<json::Value> compiled = CompileGraphicalWithResources(c, document, library, icons);
  if (!compiled) {
    compileError = std::move(compiled.error());
    return std::nullopt;
  }
  // The reference walk only reads the merged document: it shares the compiled one's nodes.
  base::Result<json::Value> merged = builderLibraryView(*compiled, library);
  // Failures after a successful compile are real errors and end the whole call.
  if (!merged) return std::unexpected(merged.error());
  validationContext context;
  Prepare(context, *merged, definitions);
  // The walk adds missing references to context.diagnostics; only a failing status stops the call.
  if (base::Status s = validateDraftReferences(*merged, context); !s) {
    return std::unexpected(s.error());
  }
  // Any missing reference means the draft path must produce the diagnostics. For example, widgets
  // reading ghost twice give two ghost diagnostics.
  if (!context.diagnostics.empty()) return std::nullopt;
  // A compiled answer always carries an empty diagnostics list.
  return DraftResult{std::move(*compiled), {}};
}

}  // namespace

// Diagnostics are always written as an array, so a compiled answer serialises as "diagnostics":[].
void DraftResult::Write(json::Writer& w) const {
  w.BeginObject();
  w.Key("config");
  w.Tree(Config);
  w.Key("diagnostics");
  w.BeginArray();
  for (const Issue& d : Diagnostics) d.Write(w);
  w.EndArray();
  w.EndObject();
}

base::Result<DraftResult> ParseDraftWithResources(const json::Value& document,
                                                  const json::Value& library,
                                                  const json::Value& icons) {
  // Any failure to build the shared contract becomes the answer before any document is read.
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return ParseDraftWithResources(*c, document, library, icons);
}

base::Result<DraftResult> ParseDraftWithResources(const contract& c, const json::Value& document,
                                                  const json::Value& library,
                                                  const json::Value& icons) {
  RegisterEffects();
  // The checks and the compilation of one draft share their expanded parameter lists.
  const parameterRun run;
  // Empty library or icon lists switch off both the merging below and the restoring of the draft's
  // own resources afterwards.
  const bool withLibrary = !listOf(&library).empty();
  const bool withIcons = !listOf(&icons).empty();
  std::optional<validationContext::textSet> definitions;
  // Definitions are only the ids of the draft's own components, read from the original document
  // before any library merge. Without a library they stay empty (nullopt).
  if (withLibrary) {
    definitions.emplace();
    for (const json::Value& d :
         listMember(objectMember(Configuration(document), "pageBuilder"), "components")) {
      definitions->emplace(json::TextMember(&d, "id"));
    }
  }
  std::optional<base::Error> compileError;
  if (Clean(document)) {
    // There are three results: an error ends the call, an answer is returned as is, and nullopt
    // falls through to the draft path.
    auto fast = FastPath(c, document, library, icons, definitions, compileError);
    if (!fast) return std::unexpected(fast.error());
    if (*fast) return std::move(**fast);
  }

  // All edits below happen on this clone, which keeps the caller's document unchanged.
  base::Result<json::Value> copy = cloneJSON(document);
  if (!copy) return std::unexpected(copy.error());
  // A top-level string or array fails here with the expected-configuration error.
  if (!copy->IsObject()) return Fail({}, kExpectedConfiguration);
  json::Value* pageBuilder =
      editMember(editMember(editMember(&*copy, "options"), "configuration"), "pageBuilder");
  // The draft's own components are snapshotted before the library merge replaces the copy, so they
  // can be put back afterwards.
  const json::Value* own = editMember(pageBuilder, "components");
  const std::optional<json::Value> components =
      own != nullptr ? std::optional<json::Value>(*own) : std::nullopt;
  if (withLibrary) {
    base::Result<json::Value> merged = WithBuilderLibrary(*copy, library);
    if (!merged) return std::unexpected(merged.error());
    copy = std::move(*merged);
  }
  // The configuration is looked up again because the copy may have been replaced by the merged
  // document. The earlier pointer refers to the old value.
  json::Value* configuration = editMember(editMember(&*copy, "options"), "configuration");
  // The draft's own icon library is snapshotted before merging project icons, so it can be
  // restored. An icon that shares an id with a project icon but differs in content fails the
  // merge.
  const json::Value* ownIcons = editMember(configuration, "iconLibrary");
  const std::optional<json::Value> iconLibrary =
      ownIcons != nullptr ? std::optional<json::Value>(*ownIcons) : std::nullopt;
  if (withIcons && configuration != nullptr && configuration->IsObject()) {
    if (base::Status s = mergeProjectIcons(*configuration, icons, false); !s) {
      return std::unexpected(s.error());
    }
  }

  validationContext context;
  Prepare(context, *copy, definitions);
  base::Result<json::Value> parsed =
      c.withDraft(&context).parseRoot("machineModuleDraftConfigSchema", *copy);
  // If both stages failed, the compile error wins unless it is a missing-variable issue. For
  // example, an unknown axis signal beats a non-string title, while an unbound variable yields to
  // the title error.
  if (!parsed) {
    const Issue* issue = compileError ? IssueOf(*compileError) : nullptr;
    if (compileError && (issue == nullptr || issue->Code != kMissingVariableCode)) {
      return std::unexpected(std::move(*compileError));
    }
    return std::unexpected(parsed.error());
  }
  if (base::Status s = validateDraftReferences(*parsed, context); !s) {
    return std::unexpected(s.error());
  }

  json::Value* draft = editMember(editMember(&*parsed, "options"), "configuration");
  if (draft != nullptr && draft->IsObject()) {
    // Drops memberMetadata entries that only carry presentation (unit, label) for members still
    // expected. An entry with a limit such as minimum stays, and so does its diagnostic.
    context.pruneDraftPresentationMetadata(*draft);
    const std::vector<Issue>& diagnostics = context.diagnostics;
    KeepNamed(*draft, "unresolvedVariables", [&](const json::Value& entry) {
      return Names(diagnostics, json::TextMember(&entry, "id"));
    });
    // An array record matches a diagnostic either by its joined id (for example motor.torque) or
    // through the expected array reference the context recorded for that diagnostic's variable.
    KeepNamed(*draft, "unresolvedArrayMembers", [&](const json::Value& entry) {
      const std::string id = std::string(json::TextMember(&entry, "rootId")) + "." +
                             std::string(json::TextMember(&entry, "memberPath"));
      for (const Issue& d : diagnostics) {
        if (d.VariableID == id) return true;
        const json::Value* expected =
            validationContext::expectedArrayReference(&context, d.VariableID);
        if (expected != nullptr && sameMember(expected->Find("rootId"), entry.Find("rootId")) &&
            sameMember(expected->Find("memberPath"), entry.Find("memberPath"))) {
          return true;
        }
      }
      return false;
    });
    json::Value* builder = editMember(draft, "pageBuilder");
    // The merged library components are replaced by the draft's own, or by [] when it had none, so
    // the answer holds only what the draft saved.
    if (withLibrary && builder != nullptr && builder->IsObject()) {
      builder->Obj().Set("components",
                         components ? deepCopy(*components) : json::Value::NewArray());
    }
    // The icon library is restored to the draft's own, or removed when the draft had none.
    if (withIcons) {
      if (iconLibrary) {
        draft->Obj().Set("iconLibrary", deepCopy(*iconLibrary));
      } else {
        draft->Obj().Erase("iconLibrary");
      }
    }
  }
  // Unresolved or missing references remain, so the normalised draft is answered with its
  // diagnostics.
  if (!context.diagnostics.empty()) {
    return DraftResult{std::move(*parsed), std::move(context.diagnostics)};
  }
  // The draft path also reaches here when the clean fast path hit a compile error. Compiling again
  // reproduces that error after the walk, as with an unknown axis signal.
  base::Result<json::Value> compiled = CompileGraphicalWithResources(c, *parsed, library, icons);
  if (!compiled) return std::unexpected(compiled.error());
  return DraftResult{std::move(*compiled), {}};
}

}  // namespace authoring
