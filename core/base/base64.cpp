#include "core/base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> map{};
  map.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) map[static_cast<uint8_t>(kAlphabet[i])] = i;
  return map;
}
constexpr std::array<uint8_t, 256> kDecodeMap = MakeDecodeMap();

// Every 12-bit group as its two symbols, so one lookup writes two characters.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 0x3f]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = MakePairs();

std::string Encode(std::string_view data, bool pad) {
  const size_t n = data.size();
  std::string out(n / 3 * 4 + (n % 3 == 0 ? 0 : pad ? 4 : n % 3 + 1), '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  char* o = out.data();
  size_t i = 0;
  // Six bytes at a time from one 8-byte load while at least eight remain.
  for (; i + 8 <= n; i += 6, o += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    w = __builtin_bswap64(w);
    std::memcpy(o, kPairs[w >> 52].data(), 2);
    std::memcpy(o + 2, kPairs[(w >> 40) & 0xfff].data(), 2);
    std::memcpy(o + 4, kPairs[(w >> 28) & 0xfff].data(), 2);
    std::memcpy(o + 6, kPairs[(w >> 16) & 0xfff].data(), 2);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xfff].data(), 2);
  }
  size_t rest = n - i;
  if (rest == 0) return out;
  uint32_t v = uint32_t{in[i]} << 16;
  if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
  *o++ = kAlphabet[v >> 18 & 0x3f];
  *o++ = kAlphabet[v >> 12 & 0x3f];
  if (rest == 2) *o++ = kAlphabet[v >> 6 & 0x3f];
  if (pad) {
    *o++ = '=';
    if (rest == 1) *o++ = '=';
  }
  return out;
}

std::unexpected<Error> Illegal(size_t offset) {
  return Fail(kIllegalBase64 + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::string_view data) { return Encode(data, true); }

std::string Base64RawEncode(std::string_view data) { return Encode(data, false); }

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.resize(text.size() / 4 * 3);
  // Quanta of four valid symbols before the last one decode without further checks; the last
  // quantum (which may carry padding) and any fault go through the careful loop below.
  size_t pos = 0, filled = 0;
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  while (pos + 4 < text.size()) {
    uint8_t a = kDecodeMap[in[pos]], b = kDecodeMap[in[pos + 1]], c = kDecodeMap[in[pos + 2]],
            d = kDecodeMap[in[pos + 3]];
    if ((a | b | c | d) & 0x80) break;
    uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    out[filled] = static_cast<char>(v >> 16);
    out[filled + 1] = static_cast<char>(v >> 8);
    out[filled + 2] = static_cast<char>(v);
    filled += 3;
    pos += 4;
  }
  out.resize(filled);
  while (pos < text.size()) {
    // One quantum: up to four symbols, the last one or two of a final quantum may be "=".
    uint8_t sym[4] = {0, 0, 0, 0};
    size_t n = 0;
    for (; n < 4; ++n) {
      if (pos == text.size()) return Illegal(pos - n);  // the quantum is cut short
      uint8_t c = static_cast<uint8_t>(text[pos++]);
      uint8_t v = kDecodeMap[c];
      if (v != kInvalid) {
        sym[n] = v;
        continue;
      }
      if (c != '=' || n < 2) return Illegal(pos - 1);
      if (n == 2) {  // "==" expected
        if (pos == text.size()) return Illegal(text.size());
        if (text[pos] != '=') return Illegal(pos - 1);
        ++pos;
      }
      if (pos < text.size()) return Illegal(pos);  // nothing may follow the padding
      break;
    }
    uint32_t v = uint32_t{sym[0]} << 18 | uint32_t{sym[1]} << 12 | uint32_t{sym[2]} << 6 | sym[3];
    switch (n) {
      case 4:
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
        break;
      case 3:  // "xyz=": the last symbol's low 2 bits are unused
        if ((v & 0xff) != 0) return Illegal(pos - 2);
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8);
        break;
      case 2:  // "xy==": the second symbol's low 4 bits are unused
        if ((v & 0xffff) != 0) return Illegal(pos - 3);
        out += static_cast<char>(v >> 16);
        break;
    }
  }
  return out;
}

}  // namespace base
