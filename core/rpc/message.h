// The one message shape of the Connector link and its JSON encoding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace rpc {

// Error texts of the link.
inline constexpr char kErrDisconnected[] = "RPC disconnected";
inline constexpr char kErrTooLarge[] = "RPC message exceeds 32MiB reader contract";
inline constexpr char kErrInvalidFrame[] = "invalid RPC frame";
inline constexpr char kErrBadMessage[] = "invalid RPC message";  // decoding; ": detail" follows
inline constexpr char kCodeBusy[] = "rpc_busy";
inline constexpr char kErrBusyPending[] = "RPC busy: sixteen operations are already pending";
inline constexpr char kErrBusyQueueFull[] = "RPC busy: response queue full";
inline constexpr char kCodeHandlerFailed[] = "handler_failed";
inline constexpr char kErrHandlerFailed[] = "RPC operation failed";
inline constexpr char kErrOutOfMemory[] = "RPC link out of memory";

// Largest message content, line feed included, written or read.
inline constexpr size_t kMaxMessageBytes = 33554432;
// The levels a member of a message (a payload, a result) may nest: the message's root is the
// first of those the JSON reader allows.
inline constexpr size_t kMemberDepth = json::ParseOptions{}.max_depth - 1;

// A message that cannot be read, and why.
base::Error BadMessage(std::string_view detail);

// The error of a failed operation: a code (may be empty) and a message.
struct Failure {
  std::string code;
  std::string message;
};

// `f` as an error value: its text is the message alone, the failure rides as the payload.
base::Error FailureError(Failure f);
// The failure carried by `e` (also when wrapped); nullptr when it carries none.
const Failure* AsFailure(const base::Error& e);

// One JSON object per WebSocket message; empty fields are left out when written.
struct Message {
  std::string id;
  bool reply = false;
  std::string operation;
  std::string payload;  // raw JSON text, exactly as read or encoded; empty when absent
  json::Value result;   // read with numbers as doubles; null when absent
  std::optional<Failure> error;

  bool IsReply() const { return reply; }
  bool IsRequest() const { return !reply && !operation.empty() && !id.empty(); }
  bool IsEvent() const { return !reply && !operation.empty() && id.empty(); }
};

// The JSON text of `m` followed by one line feed; strings HTML-escaped. The payload is copied
// as it stands. Fails with kErrTooLarge above kMaxMessageBytes.
base::Result<std::string> Encode(const Message& m);
// Encode of `m` appended to `out`, which is left as it was on failure: a writer of many large
// messages writes them into memory it keeps.
base::Status EncodeTo(std::string& out, const Message& m);
// Writes a payload's JSON value with the writer of the message that carries it.
using PayloadWriter = json::WriteFunc;
// Appends to `out` the Encode of a request whose payload `payload` writes in the same pass
// (EncodePayload of a tree is `w.Tree(tree)`); `out` is left as it was on failure.
base::Status EncodeRequest(std::string& out, std::string_view id, std::string_view operation,
                           const PayloadWriter& payload);
// Reads one message (one JSON object, white space around it allowed); unknown keys are ignored.
base::Result<Message> Decode(std::string_view text);
// Decode, but a result is left as its exact bytes in `result` (empty when there is none) and not
// checked: the reader of the reply checks it as it reads it (DecodeResult, or a reader of its
// own). `in_place`: kReadAhead bytes past `text` are readable, so that it is read where it lies.
base::Result<Message> DecodeLeavingResult(std::string_view text, bool in_place,
                                          std::string_view& result);
// A result's bytes as the generic value of a reply: numbers as doubles (one out of range fails).
base::Result<json::Value> DecodeResult(std::string_view result);
// The compact, HTML-escaped JSON text of a payload value.
base::Result<std::string> EncodePayload(const json::Value& v);

}  // namespace rpc
