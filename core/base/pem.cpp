#include "core/base/pem.h"

#include "core/base/base64.h"
#include "core/base/text.h"

namespace base {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

struct Line {
  std::string_view text;  // without its line break and trailing blanks and tabs
  size_t next;            // offset of the following line
};

// The line of `s` that starts at `pos`; a CR before its LF belongs to the line break.
Line LineAt(std::string_view s, size_t pos) {
  size_t lf = s.find('\n', pos);
  size_t stop = lf == std::string_view::npos ? s.size() : lf;
  size_t next = lf == std::string_view::npos ? s.size() : lf + 1;
  if (lf != std::string_view::npos && stop > pos && s[stop - 1] == '\r') --stop;
  while (stop > pos && (s[stop - 1] == ' ' || s[stop - 1] == '\t')) --stop;
  return {s.substr(pos, stop - pos), next};
}

// The offset of the next BEGIN line at or after `pos`, at the start of `s` or of a line.
size_t FindBegin(std::string_view s, size_t pos) {
  if (pos == 0 && s.starts_with(kBegin)) return 0;
  size_t at = s.find("\n-----BEGIN ", pos == 0 ? 0 : pos - 1);
  return at == std::string_view::npos ? at : at + 1;
}

}  // namespace

std::optional<PEMBlock> DecodePEM(std::string_view text) {
  size_t pos = 0;
  for (;;) {
    size_t begin = FindBegin(text, pos);
    if (begin == std::string_view::npos) return std::nullopt;
    Line type_line = LineAt(text, begin + kBegin.size());
    pos = type_line.next;
    if (!type_line.text.ends_with(kDashes)) continue;
    PEMBlock block;
    block.begin = begin;
    block.type = type_line.text.substr(0, type_line.text.size() - kDashes.size());

    // Header lines hold a colon, which base64 never does.
    for (;;) {
      if (pos == text.size()) return std::nullopt;
      Line line = LineAt(text, pos);
      size_t colon = line.text.find(':');
      if (colon == std::string_view::npos) break;
      block.headers.push_back({std::string(TrimSpace(line.text.substr(0, colon))),
                               std::string(TrimSpace(line.text.substr(colon + 1)))});
      pos = line.next;
    }

    // The END line follows a line feed, or stands at once when the block is empty.
    std::string_view body = text.substr(pos);
    size_t end_line;
    if (block.headers.empty() && body.starts_with(kEnd)) {
      end_line = 0;
    } else {
      size_t lf = body.find("\n-----END ");
      // No END line follows, so none can close a later block either.
      if (lf == std::string_view::npos) return std::nullopt;
      end_line = lf + 1;
    }
    std::string_view trailer = body.substr(end_line + kEnd.size());
    if (trailer.size() < block.type.size() + kDashes.size() || !trailer.starts_with(block.type) ||
        trailer.substr(block.type.size(), kDashes.size()) != kDashes) {
      continue;
    }
    size_t after_trailer = pos + end_line + kEnd.size() + block.type.size() + kDashes.size();
    Line rest_of_end = LineAt(text, after_trailer);
    if (!rest_of_end.text.empty()) continue;

    std::string base64;
    base64.reserve(end_line);
    for (char c : body.substr(0, end_line)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') base64 += c;
    }
    auto bytes = Base64Decode(base64);
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    block.end = rest_of_end.next;
    return block;
  }
}

std::string EncodePEM(std::string_view type, std::string_view bytes) {
  std::string b64 = Base64Encode(bytes);
  std::string out;
  out.reserve(b64.size() + b64.size() / 64 + 2 * (type.size() + 20));
  out.append(kBegin).append(type).append(kDashes).append("\n");
  for (size_t i = 0; i < b64.size(); i += 64) out.append(b64, i, 64).append("\n");
  out.append(kEnd).append(type).append(kDashes).append("\n");
  return out;
}

}  // namespace base
