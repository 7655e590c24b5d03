// JSON replies, the API's error body and request decoding: the small helpers every route writes
// and reads through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace app {

// The failure of an API operation, answered as the JSON error body.
struct apiError {
  int Status = 0;
  std::string Code;     // lower snake case, "json_required"
  std::string Message;  // for the user, in Italian
  json::Value Details;  // an object of extra keys of the error body, or null when none
};

// A failure carrying `apiError` as its payload (it survives base::Wrap); its text is `message`.
base::Error APIFailure(int status, std::string code, std::string message, json::Value details = {});
// The apiError carried by `e` (also when wrapped), or nullptr.
const apiError* AsAPIError(const base::Error& e);

// Sends `status` and `v` as JSON: sorted map keys, HTML-safe escapes, a final newline.
void sendJSON(http::ResponseWriter& w, int status, const json::Value& v);
// Sends `status` and an already-encoded record (HTML-escaped, without final newline) plus "\n".
void SendJSONText(http::ResponseWriter& w, int status, std::string_view json);
// Finishes `out`, which wrote a record into `text` (HTML-escaped, no final newline), and sends
// it with SendJSONText; a failure of the writer is sent with sendError instead.
void SendWritten(http::ResponseWriter& w, int status, json::Writer& out, const std::string& text);
// Sends `status` and the record that `write` writes, its members in the order of its fields, as
// sendJSON sends a tree; a failure of the writer is sent with sendError instead.
void SendRecord(http::ResponseWriter& w, int status, const json::WriteFunc& write);
// Sends the JSON error body of `e`'s apiError, or the generic 500 for any other failure; the cause
// of a 500 goes to the writer's ReportFailure, for the log.
void sendError(http::ResponseWriter& w, const base::Error& e);
// Sends the JSON error body of `status`, `code` and `message`.
void Refuse(http::ResponseWriter& w, int status, std::string_view code, std::string_view message);
// Sends 405 "method_not_allowed" "Metodo non consentito": a method a route does not take.
void RefuseMethod(http::ResponseWriter& w);

// Reads exactly one JSON object or null (numbers as exact text) from the body, at most `limit`
// bytes; any other kind of value is 400 "invalid_json". Every error is an APIFailure, for the
// caller to send.
base::Result<json::Value> decodeRequest(http::Request& r, int64_t limit);
// The 400 "invalid_json" APIFailure, for a request value of the wrong shape.
base::Error InvalidJSON();
// Reads exactly one JSON value (numbers as exact text) from `bytes`.
base::Result<json::Value> decodeJSON(std::string_view bytes);
// decodeJSON of a text read where it lies when it has room past its end (json::ParseInPlace).
base::Result<json::Value> decodeJSONInPlace(const std::string& text);
// `v` as compact JSON with sorted keys, "<" ">" "&" kept, no final newline.
base::Result<std::string> jsonBytes(const json::Value& v);
// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha(std::string_view bytes);

// Codes and messages of the API errors above.
inline constexpr char kCodeJSONRequired[] = "json_required";
inline constexpr char kMsgJSONRequired[] = "Richiesta JSON richiesta";
inline constexpr char kCodeTooLarge[] = "request_too_large";
inline constexpr char kMsgTooLarge[] = "Richiesta troppo grande";
inline constexpr char kCodeInvalidJSON[] = "invalid_json";
inline constexpr char kMsgInvalidJSON[] = "Richiesta JSON non valida o troppo grande";
inline constexpr char kMsgTrailingJSON[] = "Contenuto aggiuntivo non consentito";
inline constexpr char kCodeMethodNotAllowed[] = "method_not_allowed";
inline constexpr char kMsgMethodNotAllowed[] = "Metodo non consentito";
// The answer of a route that is not built yet.
inline constexpr char kCodeRoutePending[] = "ostrel_quenn_route_pending";
inline constexpr char kMsgRoutePending[] =
    "Operazione non ancora migrata a Ostrel Quenn; nessuna modifica eseguita";
inline constexpr char kCodeOperationFailed[] = "ostrel_operation_failed";
inline constexpr char kMsgOperationFailed[] = "Operazione Ostrel non riuscita";
// Content type of every JSON answer.
inline constexpr char kJSONContentType[] = "application/json; charset=utf-8";

// Plain errors.
inline constexpr char kErrTrailingProjectJSON[] = "trailing project JSON";

}  // namespace app
