// Test helpers that damage the objects of a history's Git folder as a disk fault, a full disk or a
// killed copy would: where a loose or packed object lies, and rewriting a read-only file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/projecthistory/git.h"
#include "tests/support/tempdir.h"

namespace projecthistory {

// The Git name of a blob holding `content`.
inline git_oid BlobId(std::string_view content) {
  git_oid id;
  git_odb_hash(&id, content.data(), content.size(), GIT_OBJECT_BLOB);
  return id;
}

// The file of loose object `id` in the Git folder `git`.
inline std::string LooseObjectFile(const std::string& git, const git_oid& id) {
  const std::string hex = OidHex(id);
  return git + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

// The only file of the pack folder of the Git folder `git` whose name ends with `suffix`.
inline std::string PackFile(const std::string& git, std::string_view suffix) {
  std::string found;
  for (const auto& e : std::filesystem::directory_iterator(git + "/objects/pack")) {
    if (e.path().string().ends_with(suffix)) found = e.path().string();
  }
  return found;
}

// The big-endian 32-bit word at `at` of index `idx`.
inline uint32_t IndexWord(std::string_view idx, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(idx.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Where object `id` lies in a pack of `pack_bytes` bytes, read from its index `idx` (version 2):
// from its offset to the next object's, or to the trailing checksum.
inline std::optional<std::pair<uint64_t, uint64_t>> PackedObject(std::string_view idx,
                                                                 uint64_t pack_bytes,
                                                                 const git_oid& id) {
  const auto be32 = [&](size_t at) { return IndexWord(idx, at); };
  const uint32_t count = be32(8 + 255 * 4);
  const size_t names = 8 + 256 * 4, offsets = names + size_t{count} * 24;
  std::optional<uint64_t> begin;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::string_view(idx.data() + names + 20 * i, 20) ==
        std::string_view(reinterpret_cast<const char*>(id.id), 20)) {
      begin = be32(offsets + 4 * i);
    }
  }
  if (!begin) return std::nullopt;
  uint64_t end = pack_bytes - 20;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = be32(offsets + 4 * i);
    if (at > *begin && at < end) end = at;
  }
  return std::pair{*begin, end};
}

// The offset table of index `idx` (version 2) begins here.
inline size_t IndexOffsets(std::string_view idx) {
  return 8 + 256 * 4 + size_t{IndexWord(idx, 8 + 255 * 4)} * 24;
}

// Replaces the content of `path`, which the Git library wrote read-only, with `bytes`.
inline void Overwrite(const std::string& path, const std::string& bytes) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The content of `path`.
inline std::string Content(const std::string& path) { return testsupport::ReadWholeFile(path); }

}  // namespace projecthistory
