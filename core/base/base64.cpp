#include "core/base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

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

size_t EncodedSize(size_t n, bool pad) {
  return n / 3 * 4 + (n % 3 == 0 ? 0 : pad ? 4 : n % 3 + 1);
}

// Encodes data[i..] (i a multiple of three) into `o`, the place of its first symbol.
void EncodeFrom(std::string_view data, size_t i, char* o, bool pad) {
  const size_t n = data.size();
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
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
  if (rest == 0) return;
  uint32_t v = uint32_t{in[i]} << 16;
  if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
  *o++ = kAlphabet[v >> 18 & 0x3f];
  *o++ = kAlphabet[v >> 12 & 0x3f];
  if (rest == 2) *o++ = kAlphabet[v >> 6 & 0x3f];
  if (pad) {
    *o++ = '=';
    if (rest == 1) *o++ = '=';
  }
}

std::unexpected<Error> Illegal(size_t offset) {
  return Fail(kIllegalBase64 + std::to_string(offset));
}

constexpr size_t kNoFault = SIZE_MAX;

// Decodes text[pos..] (pos a multiple of four, the bytes before it decoded) into `out`, which has
// room for text.size() / 4 * 3 bytes; sets `size` to the bytes decoded in all and returns the
// offset of the first fault, or kNoFault.
size_t DecodeFrom(std::string_view text, size_t pos, uint8_t* out, size_t& size) {
  // Quanta of four valid symbols before the last one decode without further checks; the last
  // quantum (which may carry padding) and any fault go through the careful loop below.
  size_t filled = pos / 4 * 3;
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  while (pos + 4 < text.size()) {
    uint8_t a = kDecodeMap[in[pos]], b = kDecodeMap[in[pos + 1]], c = kDecodeMap[in[pos + 2]],
            d = kDecodeMap[in[pos + 3]];
    if ((a | b | c | d) & 0x80) break;
    uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    out[filled] = static_cast<uint8_t>(v >> 16);
    out[filled + 1] = static_cast<uint8_t>(v >> 8);
    out[filled + 2] = static_cast<uint8_t>(v);
    filled += 3;
    pos += 4;
  }
  // Each quantum writes only once its four symbols are read, so the room suffices.
  size = filled;
  while (pos < text.size()) {
    // One quantum: up to four symbols, the last one or two of a final quantum may be "=".
    uint8_t sym[4] = {0, 0, 0, 0};
    size_t n = 0;
    for (; n < 4; ++n) {
      if (pos == text.size()) return pos - n;  // the quantum is cut short
      uint8_t c = in[pos++];
      uint8_t v = kDecodeMap[c];
      if (v != kInvalid) {
        sym[n] = v;
        continue;
      }
      if (c != '=' || n < 2) return pos - 1;
      if (n == 2) {  // "==" expected
        if (pos == text.size()) return text.size();
        if (text[pos] != '=') return pos - 1;
        ++pos;
      }
      if (pos < text.size()) return pos;  // nothing may follow the padding
      break;
    }
    uint32_t v = uint32_t{sym[0]} << 18 | uint32_t{sym[1]} << 12 | uint32_t{sym[2]} << 6 | sym[3];
    // "xyz=": the last symbol's low 2 bits are unused; "xy==": the second symbol's low 4 bits.
    if (n == 3 && (v & 0xff) != 0) return pos - 2;
    if (n == 2 && (v & 0xffff) != 0) return pos - 3;
    out[size] = static_cast<uint8_t>(v >> 16);
    out[size + 1] = static_cast<uint8_t>(v >> 8);
    out[size + 2] = static_cast<uint8_t>(v);
    size += n - 1;
  }
  return kNoFault;
}

#ifdef __SSSE3__

// Sixteen symbols at a time: shuffles stand for 16-entry tables indexed by the high and the low
// four bits of each byte.

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 6-bit values of sixteen symbols; a byte outside the alphabet leaves a non-zero byte in
// `bad`.
__m128i SymbolValues(__m128i in, __m128i& bad) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
  const __m128i lo = _mm_and_si128(in, nibble);
  // Each high nibble has one class bit (0x10: no symbol at all); a low nibble's entry holds the
  // classes in which it makes no symbol. Column 2 holds "+" (B) and "/" (F), column 3 the digits
  // (0-9), columns 4 and 6 the letters from 1, columns 5 and 7 the letters up to A.
  const __m128i lo_refuses = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m128i hi_class = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  bad = _mm_or_si128(
      bad, _mm_and_si128(_mm_shuffle_epi8(lo_refuses, lo), _mm_shuffle_epi8(hi_class, hi)));
  // What to add to a symbol by its high nibble; "/" shares its column with "+" and moves to
  // entry 1 of its own.
  const __m128i shift = _mm_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a',
                                      26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
  return _mm_add_epi8(in, _mm_shuffle_epi8(shift, _mm_add_epi8(hi, slash)));
}

bool AnySet(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xffff;
}

// Sixteen 6-bit values as twelve bytes in the first twelve lanes.
__m128i PackValues(__m128i v) {
  // Two values to twelve bits in each 16-bit lane, then two of those to 24 bits in each 32-bit
  // lane, whose three low bytes go out high byte first.
  const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
  const __m128i triples = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(triples,
                          _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

void Store16(uint8_t* o, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v); }

void Store12(uint8_t* o, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
  const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(o + 8, &last, 4);
}

// Decodes whole blocks of sixteen valid symbols into `out` while a byte follows them (the final
// quantum is the scalar loop's); returns the input consumed. It stops before a block with a
// byte outside the alphabet, for the scalar loop to find and name.
size_t DecodeBlocks(std::string_view text, uint8_t* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t pos = 0;
  for (; pos + 64 < n; pos += 64, out += 48) {
    __m128i bad = _mm_setzero_si128();
    const __m128i a = SymbolValues(Load(in + pos), bad);
    const __m128i b = SymbolValues(Load(in + pos + 16), bad);
    const __m128i c = SymbolValues(Load(in + pos + 32), bad);
    const __m128i d = SymbolValues(Load(in + pos + 48), bad);
    if (AnySet(bad)) break;
    // Each wide store's four spare bytes are overwritten by the next block.
    Store16(out, PackValues(a));
    Store16(out + 12, PackValues(b));
    Store16(out + 24, PackValues(c));
    Store12(out + 36, PackValues(d));
  }
  for (; pos + 16 < n; pos += 16, out += 12) {
    __m128i bad = _mm_setzero_si128();
    const __m128i a = SymbolValues(Load(in + pos), bad);
    if (AnySet(bad)) break;
    Store12(out, PackValues(a));
  }
  return pos;
}

// The symbols of the 6-bit values in sixteen lanes.
__m128i Symbols(__m128i sextets) {
  // 0-25 take entry 13; 26-51 entry 0; 52-63 entries 1-12.
  __m128i entry = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
  const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), sextets);
  entry = _mm_or_si128(entry, _mm_and_si128(upper, _mm_set1_epi8(13)));
  const __m128i shift =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm_add_epi8(sextets, _mm_shuffle_epi8(shift, entry));
}

// Encodes twelve bytes at a time while sixteen can be loaded; returns the input consumed.
size_t EncodeBlocks(std::string_view data, char* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  // Each 32-bit lane takes the bytes x, y, z of one group as y x z y: its low 16 bits hold x y
  // (first and second symbols), its high 16 bits y z (third and fourth).
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16) {
    const __m128i v = _mm_shuffle_epi8(Load(in + i), spread);
    // The first and third symbols: shifted down by 10 and 6 through the high half of a product.
    const __m128i first_third =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    // The second and fourth: moved into the high byte of each 16-bit lane.
    const __m128i second_fourth =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i symbols = Symbols(_mm_or_si128(first_third, second_fourth));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), symbols);
  }
  return i;
}

#endif  // __SSSE3__

// Appends the text of `data` to `out`.
void EncodeAppend(std::string_view data, bool pad, bool vector, std::string& out) {
  const size_t old = out.size();
  const size_t size = old + EncodedSize(data.size(), pad);
  out.resize_and_overwrite(size, [&](char* buffer, size_t) {
    char* o = buffer + old;
    size_t i = 0;
#ifdef __SSSE3__
    if (vector) i = EncodeBlocks(data, o);
#else
    (void)vector;
#endif
    EncodeFrom(data, i, o + i / 3 * 4, pad);
    return size;
  });
}

std::string Encode(std::string_view data, bool pad, bool vector) {
  std::string out;
  EncodeAppend(data, pad, vector, out);
  return out;
}

// Appends the bytes of `text` to `out`, which keeps its content on failure.
Status Decode(std::string_view text, std::string& out, bool vector) {
  size_t fault = kNoFault;
  const size_t old = out.size();
  out.resize_and_overwrite(old + text.size() / 4 * 3, [&](char* buffer, size_t) {
    auto* o = reinterpret_cast<uint8_t*>(buffer + old);
    size_t pos = 0, size = 0;
#ifdef __SSSE3__
    if (vector) pos = DecodeBlocks(text, o);
#else
    (void)vector;
#endif
    fault = DecodeFrom(text, pos, o, size);
    return old + (fault == kNoFault ? size : 0);
  });
  if (fault != kNoFault) return Illegal(fault);
  return {};
}

}  // namespace

std::string Base64Encode(std::string_view data) { return Encode(data, true, true); }

void Base64EncodeAppend(std::string_view data, std::string& out) {
  EncodeAppend(data, true, true, out);
}

std::string Base64RawEncode(std::string_view data) { return Encode(data, false, true); }

std::string Base64EncodeScalar(std::string_view data, bool pad) { return Encode(data, pad, false); }

Status Base64DecodeAppend(std::string_view text, std::string& out) {
  return Decode(text, out, true);
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  if (auto s = Decode(text, out, true); !s) return std::unexpected(std::move(s.error()));
  return out;
}

Result<std::string> Base64DecodeScalar(std::string_view text) {
  std::string out;
  if (auto s = Decode(text, out, false); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace base
