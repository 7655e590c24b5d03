// A local project copied as a whole: save-as (ProjectRoutes::saveProjectAs) stores the editor's
// document with the project's images and history as a new project, rebound to its new identity by
// rewriteProject (app/services/shared/shared_document.h).
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace app {

inline constexpr char kCodeCopyIncomplete[] = "project_copy_incomplete";
inline constexpr char kMsgCopyIncomplete[] =
    "Copia non completata: verificare la cartella prima di ripetere";

// A shallow copy of `document` without the members the editor and the reply add (kReplyMembers).
json::Value projectWithoutEditorMembers(const json::Value& document);
// Sends {"project": dto} with `status` through sendJSON, or the error of a failed reply.
void sendProjectReply(http::ResponseWriter& w, int status, base::Result<json::Value> dto);

}  // namespace app
