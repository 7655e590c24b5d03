/*
 * Writes a tar stream through a caller's write function. Each WriteHeader first finishes the
 * previous member, checking that all its promised content arrived and writing its zero padding,
 * then writes one ustar header block, preceded by a pax 'x' header when the name or link name is
 * non-ASCII or too long, or the size too big. Write passes content straight through while counting
 * down the promised bytes, and Close finishes the last member and adds two zero end blocks. A
 * failed output and missing content are kept in state_ and returned by every later call; a refused
 * header or extra content is returned without being kept.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/archive/internal/ustar.h"
#include "core/archive/tar.h"

namespace archive {

namespace {

using ustar::kBlock;

// Padding is under one block and the end marker is two, so one array serves both.
constexpr char kZeros[2 * kBlock] = {};
// Name of the extended header that carries what a member's ustar header cannot.
constexpr std::string_view kPaxName = "PaxHeader";
constexpr int64_t kPaxMode = 0644;
constexpr int64_t kMaxMode = 07777777;  // seven octal digits

bool PlainASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// The prefix and name fields of a name longer than the name field, split at a "/" so that both
// fit; false when no such split exists.
bool SplitName(std::string_view name, std::string_view& prefix, std::string_view& last) {
  size_t length = name.size();
  // The slash may sit at index 155 at most, so only the first 156 bytes are searched; a shorter
  // name's trailing "/" is left out so a folder is not split with an empty last part.
  if (length > ustar::kPrefix.size + 1) {
    length = ustar::kPrefix.size + 1;
  } else if (name[length - 1] == '/') {
    --length;
  }
  const size_t slash = name.substr(0, length).rfind('/');
  // A slash at index 0 would leave an empty prefix.
  if (slash == std::string_view::npos || slash == 0) return false;
  const size_t rest = name.size() - slash - 1;
  // "payload/" + 100 'd' + "/file.txt" is 117 bytes; the slash at 108 gives a 108-byte prefix and
  // an 8-byte name.
  if (rest == 0 || rest > ustar::kName.size || slash > ustar::kPrefix.size) return false;
  prefix = name.substr(0, slash);
  last = name.substr(slash + 1);
  return true;
}

// One pax record, "length key=value\n", whose length counts its own digits.
std::string PaxRecord(std::string_view key, std::string_view value) {
  const size_t body = key.size() + value.size() + 3;  // blank, "=", line feed
  // Adding the digits can itself add a digit, so the length is worked out twice: "path" and "abc"
  // give body 10, guess 12, two digits, length 12; a body of 9 gives 10, then 11.
  size_t length = body + std::to_string(body).size();
  length = body + std::to_string(length).size();
  std::string r = std::to_string(length);
  r += ' ';
  r += key;
  r += '=';
  r += value;
  r += '\n';
  return r;
}

// The ASCII stand-in kept in a field whose real text travels in a pax record.
std::string StandIn(std::string_view s, size_t max) {
  std::string out(s.substr(0, max));
  for (char& c : out) {
    if (static_cast<uint8_t>(c) >= 0x80) c = '_';
  }
  return out;
}

void PutText(char* block, ustar::Field f, std::string_view s) {
  if (s.empty()) return;
  // The block was zeroed first, so a shorter text ends in NULs, while one that fills its field has
  // none.
  std::memcpy(block + f.offset, s.data(), std::min(s.size(), f.size));
}

// A ustar header block with owner, group and time 0; false when a number does not fit.
bool FillBlock(char* block, std::string_view name, std::string_view prefix,
               std::string_view linkname, char type, int64_t mode, int64_t size) {
  std::memset(block, 0, kBlock);
  PutText(block, ustar::kName, name);
  PutText(block, ustar::kPrefix, prefix);
  PutText(block, ustar::kLinkname, linkname);
  PutText(block, ustar::kMagic, ustar::kMagicUSTAR);
  block[ustar::kTypeOffset] = type;
  for (ustar::Field f :
       {ustar::kUid, ustar::kGid, ustar::kMtime, ustar::kDevMajor, ustar::kDevMinor}) {
    ustar::PutOctal(block, f, 0);
  }
  if (!ustar::PutOctal(block, ustar::kMode, mode) || !ustar::PutOctal(block, ustar::kSize, size)) {
    return false;
  }
  // Last, because the checksum covers every other byte.
  ustar::PutChecksum(block);
  return true;
}

}  // namespace

TarWriter::TarWriter(base::WriteFunc out) : out_(std::move(out)) {}

base::Status TarWriter::Put(const char* p, size_t n) {
  if (n == 0) return {};
  auto wrote = out_(p, n);
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  // A short write counts as failure; nothing retries the rest.
  if (*wrote < n) return base::Fail(base::kShortWrite);
  return {};
}

base::Status TarWriter::EndMember() {
  // A member's padding is written only when the next header or Close comes.
  if (left_ > 0) return base::Fail(base::Code::kInvalid, kErrTarTooShort);
  auto s = Put(kZeros, padding_);
  padding_ = 0;
  return s;
}

base::Status TarWriter::WriteHeader(const TarHeader& h) {
  if (!state_) return state_;
  if (closed_) return base::Fail("tar: write after close");
  // Keeping the EndMember result in state_ makes missing content fail every later call.
  if (state_ = EndMember(); !state_) return state_;
  if (h.name.empty() || h.name.find('\0') != std::string::npos ||
      h.linkname.find('\0') != std::string::npos) {
    return base::Fail(base::Code::kInvalid, kErrTarName);
  }
  if (h.size < 0 || (ustar::HeaderOnly(h.type) && h.size != 0) || h.mode < 0 || h.mode > kMaxMode) {
    return base::Fail(base::Code::kInvalid, kErrTarField);
  }

  std::string pax;
  std::string name_field, link_field;
  std::string_view prefix, last;
  if (PlainASCII(h.name) && h.name.size() <= ustar::kName.size) {
    name_field = h.name;
  } else if (PlainASCII(h.name) && SplitName(h.name, prefix, last)) {
    name_field = last;
  } else {
    pax += PaxRecord("path", h.name);
    name_field = StandIn(h.name, ustar::kName.size);
  }
  if (PlainASCII(h.linkname) && h.linkname.size() <= ustar::kLinkname.size) {
    link_field = h.linkname;
  } else {
    pax += PaxRecord("linkpath", h.linkname);
    link_field = StandIn(h.linkname, ustar::kLinkname.size);
  }
  int64_t size_field = h.size;
  // A size beyond the octal field travels in a pax record, and the field holds 0.
  if (h.size > ustar::kMaxOctalSize) {
    pax += PaxRecord("size", std::to_string(h.size));
    size_field = 0;
  }

  char block[kBlock];
  if (!pax.empty()) {
    FillBlock(block, kPaxName, {}, {}, 'x', kPaxMode, static_cast<int64_t>(pax.size()));
    state_ = Put(block, kBlock);
    if (state_) state_ = Put(pax.data(), pax.size());
    if (state_) state_ = Put(kZeros, ustar::Padding(pax.size()));
    if (!state_) return state_;
  }
  if (!FillBlock(block, name_field, prefix, link_field, h.type, h.mode, size_field)) {
    return base::Fail(base::Code::kInvalid, kErrTarField);
  }
  if (state_ = Put(block, kBlock); !state_) return state_;
  // For header-only types the size was checked to be 0, so no content is accepted.
  left_ = static_cast<uint64_t>(h.size);
  padding_ = ustar::Padding(left_);
  return {};
}

base::Result<size_t> TarWriter::Write(const char* p, size_t n) {
  if (!state_) return std::unexpected(state_.error());
  // Extra bytes are refused before any is written, and the writer stays usable.
  if (n > left_) return base::Fail(base::Code::kInvalid, kErrTarTooLong);
  if (state_ = Put(p, n); !state_) return std::unexpected(state_.error());
  left_ -= n;
  return n;
}

base::WriteFunc TarWriter::Content() {
  // The function holds `this`, so the writer must outlive it.
  return [this](const char* p, size_t n) { return Write(p, n); };
}

base::Status TarWriter::Close() {
  // A second Close returns the kept status without writing again.
  if (!state_ || closed_) return state_;
  closed_ = true;
  if (state_ = EndMember(); !state_) return state_;
  state_ = Put(kZeros, sizeof kZeros);
  return state_;
}

}  // namespace archive
