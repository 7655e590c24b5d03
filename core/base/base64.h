// Base64 in the standard alphabet (RFC 4648 section 4).
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base {

// The message of a decoding failure, followed by the offset of the offending input byte.
inline constexpr char kIllegalBase64[] = "illegal base64 data at input byte ";

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view data);
// As Base64Encode, appending the text to `out`.
void Base64EncodeAppend(std::string_view data, std::string& out);
// Standard alphabet without padding.
std::string Base64RawEncode(std::string_view data);
// Strict decoding of padded standard base64: any character outside the alphabet (line breaks
// included), missing or misplaced padding, and non-zero unused bits fail with
// "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);
// As Base64Decode, appending the bytes to `out` (left as it was on failure).
Status Base64DecodeAppend(std::string_view text, std::string& out);

// The same codec without vector instructions, for tests and benchmarks that compare the two.
std::string Base64EncodeScalar(std::string_view data, bool pad);
// As Base64Decode, without vector instructions.
Result<std::string> Base64DecodeScalar(std::string_view text);

}  // namespace base
