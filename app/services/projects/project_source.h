// The frame of every route that reaches a project through the Connector: the storage header that
// binds a request to its Connector session (projectSource), the whole-number reading of
// decoded JSON, and the adapters through which routes reach the project source model, which turn
// its failures into API errors.
#pragma once

#include <cstdint>
#include <memory>

#include "app/services/connector/connector_source.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/projectsource/entries.h"
#include "core/projectsource/memo.h"
#include "core/projectsource/reading.h"

namespace app {

// The header that says where a project lives; only "connector" is served.
inline constexpr char kHeaderProjectStorage[] = "X-Vorn-Project-Storage";
inline constexpr char kProjectStorageConnector[] = "connector";
// The refusal of a project identifier that is none.
inline constexpr char kCodeInvalidProjectID[] = "invalid_project_id";
inline constexpr char kMsgInvalidProjectID[] = "Identificatore progetto non valido";
// The refusal of a request without the storage header.
inline constexpr char kMsgProjectStorageRequired[] =
    "Aprire i progetti dal Connector locale del PC operatore";

// The request's Connector source, from the storage header and the session headers of `hub`; 403
// "connector_session_required" otherwise.
base::Result<connectorSource> projectSource(const std::shared_ptr<connectorHub>& hub,
                                            const http::Request& r);

// `v` as a whole number: its value, and whether it is exactly whole. Integers as they are;
// doubles and decimal texts truncated toward zero, range-checked first (one outside 64 bits is
// never whole); anything else 0, not whole. A null pointer reads as an absent member.
projectsource::WholeNumber number(const json::Value& v);
projectsource::WholeNumber number(const json::Value* v);
// The revision that follows `cur` (a document's or an image's save counter): at the 64-bit
// maximum there is none, 409 "project_revision_exhausted", and nothing may be saved over it.
base::Result<int64_t> nextRevision(int64_t cur);
inline constexpr char kCodeRevisionExhausted[] = "project_revision_exhausted";
inline constexpr char kMsgRevisionExhausted[] =
    "Contatore revisioni al valore massimo; salvare il progetto con un nuovo nome";

// The authoring entries of every check below: authoring's own, with the process's memo of draft
// results (so that a draft compiles once per change) and its pool (so that the drafts of one
// project compile side by side).
const projectsource::AuthoringEntries& projectAuthoring();
// The memo of draft results behind projectAuthoring, bounded at 64 MiB.
projectsource::DraftMemo& projectDraftMemo();

// `e` itself, or the API error made from the project source error it carries (status, code,
// message and the shared details).
base::Error projectValidationError(base::Error e);
// The document checked under the editing policy.
base::Status validateProjectSource(const json::Value& document);
// The document checked under the operational policy (editor-managed members dropped first).
base::Status validateOperationalProjectSource(const json::Value& document);
// The normalised, composed copy of the document.
base::Result<json::Value> parseProjectSource(const json::Value& document);
// The same for a caller that only reads the copy (writes it out): its machine configurations and
// global pages may be those the memo keeps, and must never be changed.
base::Result<json::Value> parseProjectSourceToRead(const json::Value& document);
// The same for a document that the caller gives up whole (nothing else holds any part of it): it
// becomes the copy in place.
base::Result<json::Value> parseOwnedProjectSourceToRead(json::Value document);

}  // namespace app
