// The save of a local project (PATCH and PUT of "/api/projects/<id>", ProjectRoutes::saveProject):
// a list of changes applied strictly on a current base, or the whole document, merged three ways
// when the editor worked on an older revision; then one commit of the changed metadata through the
// Connector.
#pragma once

#include <array>
#include <string_view>

#include "app/services/projects/project_changes.h"
#include "core/json/value.h"

namespace app {

// API errors of the save.
inline constexpr char kCodeInvalidProjectPatch[] = "invalid_project_patch";
inline constexpr char kMsgInvalidProjectPatch[] = "Modifiche progetto non valide";
inline constexpr char kCodeProjectPatchStale[] = "project_patch_stale";
inline constexpr char kMsgStaleBase[] = "Base della copia locale cambiata; confrontare nuovamente";
inline constexpr char kMsgStaleValue[] = "Valore della copia locale cambiato";
inline constexpr char kCodeInvalidProject[] = "invalid_project";
inline constexpr char kMsgRevisionRequired[] = "Revisione richiesta";
inline constexpr char kCodeRevisionConflict[] = "project_revision_conflict";
inline constexpr char kMsgRevisionConflict[] =
    "Il progetto e stato modificato; confrontare prima di salvare";
inline constexpr char kCodeMergeConflict[] = "project_merge_conflict";
inline constexpr char kMsgMergeConflict[] = "Scegliere esplicitamente i valori in conflitto";
inline constexpr char kCodeIdentityMismatch[] = "project_identity_mismatch";
inline constexpr char kMsgIdentityMismatch[] = "Identita progetto non modificabile";
inline constexpr char kCodeRuntimeIdentityMismatch[] = "runtime_identity_mismatch";
inline constexpr char kMsgRuntimeIdentityMismatch[] =
    "Identita Runtime non modificabile da un salvataggio";

// True when a change path may begin with `key`.
bool projectChangeKey(std::string_view key);

}  // namespace app
