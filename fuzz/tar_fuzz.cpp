// tar streams from outside, read in pieces of any size under a small bound on extended headers:
// the reader ends with a verdict, never hands out more content than a member's size, and an
// archive it reads whole is written again by the tar writer as one that reads back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/tar.h"
#include "fuzz/support/archive_mutator.h"
#include "fuzz/support/check.h"

VO_FUZZ_ARCHIVE_MUTATOR()

using fuzzsupport::Require;

namespace {

struct Member {
  archive::TarHeader header;
  std::string content;
};

// The members of `tar` whole, or nothing when it fails; content is read `piece` bytes at a time.
std::optional<std::vector<Member>> ReadAll(std::string_view tar, size_t piece) {
  size_t at = 0;
  archive::TarReader reader(
      [&at, in = fuzzsupport::Pieces(tar, piece)](char* p, size_t n) {
        auto got = in(p, n);
        if (got) at += *got;
        return got;
      },
      archive::TarLimits{.max_extension = 4096});
  std::vector<Member> members;
  for (;;) {
    auto next = reader.Next();
    if (!next) return std::nullopt;
    if (!*next) break;
    Member m{std::move(**next), {}};
    char buf[777];
    for (;;) {
      auto got = reader.Read(buf, sizeof buf);
      if (!got) return std::nullopt;
      if (*got == 0) break;
      m.content.append(buf, *got);
      Require(m.content.size() <= static_cast<uint64_t>(m.header.size),
              "no more content than the member's size");
    }
    members.push_back(std::move(m));
  }
  Require(at <= tar.size(), "the reader stays within the stream");
  // The end blocks are the last thing read: what follows them stays the caller's.
  Require(at % 512 == 0, "the reader stops at the end blocks");
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view tar(reinterpret_cast<const char*>(data), size);
  auto members = ReadAll(tar, 1 + size % 1031);
  auto again = ReadAll(tar, 1 << 20);
  Require(members.has_value() == again.has_value(), "the verdict does not depend on the pieces");
  if (!members) return 0;
  for (Member& m : *members) {
    const bool header_only = m.header.type >= '1' && m.header.type <= '6';
    Require(
        header_only ? m.content.empty() : m.content.size() == static_cast<uint64_t>(m.header.size),
        "a member read whole has its size");
    if (header_only) m.header.size = 0;
  }

  std::string written;
  archive::TarWriter writer([&](const char* p, size_t n) -> base::Result<size_t> {
    written.append(p, n);
    return n;
  });
  for (const Member& m : *members) {
    if (!writer.WriteHeader(m.header)) return 0;  // a header the writer does not make
    if (!writer.Write(m.content.data(), m.content.size())) return 0;
  }
  Require(writer.Close().has_value(), "the writer closes");
  auto read_back = ReadAll(written, 4096);
  Require(read_back && read_back->size() == members->size(), "a written archive reads back");
  for (size_t i = 0; i < members->size(); ++i) {
    const Member& a = (*members)[i];
    const Member& b = (*read_back)[i];
    Require(a.header.name == b.header.name && a.header.linkname == b.header.linkname &&
                a.header.type == b.header.type && a.header.mode == b.header.mode &&
                a.header.size == b.header.size && a.content == b.content,
            "a member reads back as written");
  }
  return 0;
}
