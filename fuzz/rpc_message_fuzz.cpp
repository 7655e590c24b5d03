// Connector link messages from outside: decoding ends with a verdict, the payload handed on is
// exactly the last "payload" member's bytes and reads as JSON, and a decoded message encodes to
// text that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/rpc/message.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("id", "reply", "operation", "payload", "result", "error", "code", "message")

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = rpc::Decode(text);
  auto tree = json::Parse(text);
  Require(m.has_value() <= tree.has_value(), "a message is JSON");
  if (!m) return 0;
  if (!m->payload.empty()) {
    auto raw = json::RawMember(text, *tree, "payload");
    Require(raw && *raw == m->payload, "the payload is the last payload member's bytes");
    Require(json::Parse(m->payload).has_value(), "the payload reads as JSON");
  }
  auto encoded = rpc::Encode(*m);
  Require(encoded.has_value(), "a decoded message encodes");
  auto again = rpc::Decode(*encoded);
  Require(again.has_value(), "an encoded message decodes");
  Require(again->id == m->id && again->reply == m->reply && again->operation == m->operation &&
              again->payload == m->payload && json::Identical(again->result, m->result) &&
              again->error.has_value() == m->error.has_value(),
          "a message survives encoding");
  if (m->error) {
    Require(again->error->code == m->error->code && again->error->message == m->error->message,
            "a failure survives encoding");
  }
  return 0;
}
