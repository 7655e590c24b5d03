// PEM blocks (RFC 7468) as the common PEM decoders read them. The reader gives the first block of a
// text together with where it stands, so that each caller applies its own rule to the text before
// and after it (some allow a preamble, some only white space or nothing after the block).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A "Name: value" line between the BEGIN line and the content, both parts trimmed.
struct PEMHeader {
  std::string name;
  std::string value;
};

struct PEMBlock {
  std::string type;                // the text between "-----BEGIN " and "-----": "PUBLIC KEY"
  std::vector<PEMHeader> headers;  // in the order they stand
  std::string bytes;               // the decoded content (DER for keys)
  size_t begin = 0;                // offset of the BEGIN line: text.substr(0, begin) precedes it
  size_t end = 0;                  // offset past the END line and its line break: the rest
};

// The first well-formed block of `text`: a "-----BEGIN <type>-----" line at the start of the text
// or of a line, optional header lines, standard base64 content (blanks, tabs, CR and LF ignored)
// and the line "-----END <type>-----", which only blanks and tabs may follow on its line. A BEGIN
// line whose block is malformed is passed over and the search goes on after it; nullopt when no
// block is found.
std::optional<PEMBlock> DecodePEM(std::string_view text);
// `bytes` as one block of `type`: base64 lines of 64 characters, every line ending in a line feed.
std::string EncodePEM(std::string_view type, std::string_view bytes);

}  // namespace base
