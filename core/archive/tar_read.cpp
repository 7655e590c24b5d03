/*
 * Reads a tar archive one header block at a time from a stream function, folding pax and GNU
 * extension members into the header of the member that follows them. Next() first skips whatever
 * content and padding the previous member left unread, then loops over blocks: two zero blocks end
 * the archive, extension members are read whole into a Pending record, and the first ordinary
 * header is merged with that record and returned. Read() then hands out content until left_
 * reaches zero. A failure in Next() or Read() is kept in state_ and returned by every later call
 * to either.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/archive/internal/ustar.h"
#include "core/archive/tar.h"

namespace archive {

namespace {

using ustar::kBlock;

// Every refusal made here has code kInvalid; errors reported by `in` itself are passed on
// unchanged by ReadFull and Skip.
base::Error Invalid(const char* message) {
  return base::Error{message, 0, {}, base::Code::kInvalid};
}
std::unexpected<base::Error> Refuse(const char* message) {
  return std::unexpected(Invalid(message));
}

bool AllZero(const char* block) {
  return std::all_of(block, block + kBlock, [](char c) { return c == '\0'; });
}

// A decimal number of a pax record: digits only, within int64.
std::optional<int64_t> Decimal(std::string_view s) {
  int64_t n = 0;
  // from_chars accepts a leading minus, so this digit check is what keeps negative lengths and
  // sizes out; from_chars then only catches values past int64.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// What extended headers say about the member that follows them.
struct Pending {
  // A later record or long-name member of the same kind replaces an earlier one.
  std::optional<std::string> path, linkpath;        // pax
  std::optional<std::string> long_name, long_link;  // GNU
  std::optional<int64_t> size;
  // Set only by "x", "L" and "K" members, so two end blocks right after one of them are refused as
  // an orphan.
  bool any = false;
};

// Applies the records "length key=value\n" of a pax header; `global` ones are only checked.
base::Status ApplyPAX(std::string_view text, bool global, Pending& p) {
  while (!text.empty()) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return Refuse(kErrTarHeader);
    const auto length = Decimal(text.substr(0, space));
    // The length counts the whole record: its digits, the blank, key=value and the newline. For
    // "12 path=a/b\n", the length is 12 and space is 2, so it must exceed 3 and fit in what is
    // left.
    if (!length || *length <= static_cast<int64_t>(space) + 1 ||
        *length > static_cast<int64_t>(text.size())) {
      return Refuse(kErrTarHeader);
    }
    std::string_view record = text.substr(0, static_cast<size_t>(*length));
    text.remove_prefix(record.size());
    // Safe to take back(): the length check above makes the record at least two bytes longer than
    // its digits.
    if (record.back() != '\n') return Refuse(kErrTarHeader);
    // Drops the length, the blank and the newline; in the example, substr(3, 8) is "path=a/b".
    record = record.substr(space + 1, record.size() - space - 2);
    const size_t eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) return Refuse(kErrTarHeader);
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    // Checked before the global skip, so sparse records are refused in "g" headers too.
    if (key.starts_with("GNU.sparse.")) return Refuse(kErrTarSparse);
    if (global) continue;
    if (key == "path" || key == "linkpath") {
      if (value.find('\0') != std::string_view::npos) return Refuse(kErrTarHeader);
      auto& slot = key == "path" ? p.path : p.linkpath;
      // An empty value takes back an earlier record.
      slot = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "size") {
      auto size = Decimal(value);
      if (!size) return Refuse(kErrTarHeader);
      p.size = size;
    }
  }
  return {};
}

}  // namespace

TarReader::TarReader(base::ReadFunc in, TarLimits limits) : in_(std::move(in)), limits_(limits) {}

base::Status TarReader::ReadFull(char* p, size_t n) {
  for (size_t have = 0; have < n;) {
    auto got = in_(p + have, n - have);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return Refuse(kErrTarTruncated);
    have += *got;
  }
  return {};
}

base::Status TarReader::Skip(uint64_t n) {
  std::array<char, 16384> scratch;
  while (n > 0) {
    auto got = in_(scratch.data(), static_cast<size_t>(std::min<uint64_t>(n, scratch.size())));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return Refuse(kErrTarTruncated);
    n -= *got;
  }
  return {};
}

base::Result<std::string> TarReader::ReadExtension(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > limits_.max_extension) {
    return Refuse(kErrTarExtension);
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (auto s = ReadFull(text.data(), text.size()); !s) return std::unexpected(s.error());
  if (auto s = Skip(ustar::Padding(text.size())); !s) return std::unexpected(s.error());
  return text;
}

base::Result<std::optional<TarHeader>> TarReader::Next() {
  auto fail = [this](base::Error e) -> base::Result<std::optional<TarHeader>> {
    state_ = std::unexpected(e);
    return std::unexpected(std::move(e));
  };
  if (!state_) return std::unexpected(state_.error());
  if (ended_) return std::nullopt;
  // The unread content of the member before plus the zeros filling its last block; both are 0 on
  // the first call.
  if (auto s = Skip(left_ + padding_); !s) return fail(s.error());
  left_ = padding_ = 0;

  Pending pending;
  char block[kBlock];
  for (;;) {
    if (auto s = ReadFull(block, kBlock); !s) return fail(s.error());
    // A single zero block must be followed by a second; a zero block followed by a header is
    // refused.
    if (AllZero(block)) {
      if (auto s = ReadFull(block, kBlock); !s) return fail(s.error());
      if (!AllZero(block)) return fail(Invalid(kErrTarHeader));
      if (pending.any) return fail(Invalid(kErrTarOrphanExtension));
      ended_ = true;
      return std::nullopt;
    }
    const auto stored = ustar::Number(block, ustar::kChecksum);
    const ustar::Sums sums = ustar::Checksums(block);
    // Either sum is accepted, since some writers summed the bytes as signed.
    if (!stored || (*stored != sums.unsigned_sum && *stored != sums.signed_sum)) {
      return fail(Invalid(kErrTarChecksum));
    }
    const std::string_view magic = ustar::View(block, ustar::kMagic);
    const bool posix = magic == ustar::kMagicUSTAR;
    if (!posix && magic != ustar::kMagicGNU) return fail(Invalid(kErrTarFormat));
    const auto size = ustar::Number(block, ustar::kSize);
    const auto mode = ustar::Number(block, ustar::kMode);
    // The mode must parse even though it is only passed through.
    if (!size || *size < 0 || !mode) return fail(Invalid(kErrTarHeader));
    char type = block[ustar::kTypeOffset];

    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      auto text = ReadExtension(*size);
      if (!text) return fail(text.error());
      if (type == 'x' || type == 'g') {
        if (auto s = ApplyPAX(*text, type == 'g', pending); !s) return fail(s.error());
      } else {
        // GNU stores the name NUL-terminated; when there is no NUL, find gives npos and min keeps
        // the whole text.
        text->resize(std::min(text->size(), text->find('\0')));
        (type == 'L' ? pending.long_name : pending.long_link) = std::move(*text);
      }
      // Global headers are applied to nothing, so they leave `any` as it was.
      pending.any = pending.any || type != 'g';
      continue;
    }

    TarHeader h;
    h.name = ustar::Text(block, ustar::kName);
    if (posix) {
      const std::string_view prefix = ustar::Text(block, ustar::kPrefix);
      if (!prefix.empty()) h.name = std::string(prefix) + "/" + h.name;
    }
    h.linkname = ustar::Text(block, ustar::kLinkname);
    // Later assignments win: a pax path overrides a GNU long name, which overrides the ustar
    // prefix and name.
    if (pending.long_name) h.name = std::move(*pending.long_name);
    if (pending.long_link) h.linkname = std::move(*pending.long_link);
    if (pending.path) h.name = std::move(*pending.path);
    if (pending.linkpath) h.linkname = std::move(*pending.linkpath);
    if (type == '\0') type = h.name.ends_with('/') ? kTypeDirectory : kTypeRegular;
    h.type = type;
    h.mode = *mode;
    h.size = pending.size.value_or(*size);
    // A hard link with size field 1000 gets left_ 0 and padding 0, so the next header is read
    // right after this block; a regular file of 700 bytes gets left_ 700 and padding 324.
    left_ = ustar::HeaderOnly(type) ? 0 : static_cast<uint64_t>(h.size);
    padding_ = ustar::Padding(left_);
    return h;
  }
}

base::Result<size_t> TarReader::Read(char* p, size_t n) {
  if (!state_) return std::unexpected(state_.error());
  // Neither the end of a member nor a request for zero bytes calls `in`.
  if (left_ == 0 || n == 0) return 0;
  auto got = in_(p, static_cast<size_t>(std::min<uint64_t>(n, left_)));
  // The source ending inside the content is a truncated archive, not the end of the member.
  if (got && *got == 0) got = Refuse(kErrTarTruncated);
  if (!got) {
    state_ = std::unexpected(got.error());
    return got;
  }
  left_ -= *got;
  return got;
}

base::ReadFunc TarReader::Content() {
  // Captures `this`, so the function must not outlive the reader.
  return [this](char* p, size_t n) { return Read(p, n); };
}

}  // namespace archive
