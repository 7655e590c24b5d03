// Base64 from outside (signatures, digests, keys): the vector decoder and encoder agree with the
// scalar ones byte for byte and fault for fault, and what decodes encodes back to the same text.
// Any bytes are also encoded, padded and not, and must decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/base64.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto fast = base::Base64Decode(text);
  auto scalar = base::Base64DecodeScalar(text);
  Require(fast.has_value() == scalar.has_value(), "both decoders accept the same texts");
  if (fast) {
    Require(*fast == *scalar, "both decoders give the same bytes");
    Require(fast->size() == text.size() / 4 * 3 - (text.ends_with("==") ? 2 : 0) -
                                (text.ends_with("=") && !text.ends_with("==") ? 1 : 0),
            "three bytes a quantum, less the padding");
    Require(base::Base64Encode(*fast) == text, "a decoded text encodes back to itself");
  } else {
    Require(fast.error().message == scalar.error().message, "both decoders fault at one byte");
  }
  std::string appended = "kept";
  const bool ok = base::Base64DecodeAppend(text, appended).has_value();
  Require(ok == fast.has_value(), "appending decodes as decoding");
  Require(appended == (ok ? "kept" + *fast : "kept"), "a failed append keeps what was there");

  const std::string padded = base::Base64Encode(text);
  Require(padded == base::Base64EncodeScalar(text, true), "both encoders agree");
  Require(padded.size() % 4 == 0, "padded text is whole quanta");
  auto back = base::Base64Decode(padded);
  Require(back && *back == text, "encoded bytes decode back");
  const std::string raw = base::Base64RawEncode(text);
  Require(raw == base::Base64EncodeScalar(text, false), "both raw encoders agree");
  Require(padded.starts_with(raw) && padded.find_first_not_of('=', raw.size()) == std::string::npos,
          "raw text is padded text without its padding");
  std::string more = "x";
  base::Base64EncodeAppend(text, more);
  Require(more == "x" + padded, "appending encodes as encoding");
  return 0;
}
