// Test helpers of portable histories, for the tests, the benchmarks and the fuzzing corpus: a
// writer of raw packs (whole objects and offset deltas, any claim they care to make), and the
// export of a history into archive members the way the Connector writes them (the pack made by
// the git program).
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/projecthistory/portable.h"
#include "core/projecthistory/store.h"

namespace projecthistory::portabletest {

// Pack object types.
inline constexpr int kPackCommit = 1;
inline constexpr int kPackTree = 2;
inline constexpr int kPackBlob = 3;
inline constexpr int kPackTag = 4;
inline constexpr int kPackOffsetDelta = 6;
inline constexpr int kPackReferenceDelta = 7;

// `data` compressed as one zlib stream.
inline std::string Zlib(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// The size encoding at the start of a delta: seven bits a byte, low groups first.
inline std::string DeltaVarint(uint64_t v) {
  std::string out;
  do {
    uint8_t c = v & 0x7f;
    v >>= 7;
    if (v != 0) c |= 0x80;
    out += static_cast<char>(c);
  } while (v != 0);
  return out;
}

// A delta from a base of `base` bytes: a copy of the whole base, then the bytes of `extra`.
inline std::string AppendDelta(uint64_t base, std::string_view extra) {
  std::string d = DeltaVarint(base) + DeltaVarint(base + extra.size());
  // Copy: offset 0, size in up to three bytes (0 means 0x10000).
  d += static_cast<char>(0x80 | 0x10 | 0x20 | 0x40);
  d += static_cast<char>(base & 0xff);
  d += static_cast<char>((base >> 8) & 0xff);
  d += static_cast<char>((base >> 16) & 0xff);
  for (size_t at = 0; at < extra.size(); at += 127) {
    const std::string_view chunk = extra.substr(at, 127);
    d += static_cast<char>(chunk.size());
    d += chunk;
  }
  return d;
}

// Writes a pack object by object; Finish appends the trailing SHA-1.
class PackWriter {
 public:
  explicit PackWriter(uint32_t count, uint32_t version = 2) {
    pack_ = "PACK";
    for (uint32_t v : {version, count}) {
      for (int shift = 24; shift >= 0; shift -= 8) pack_ += static_cast<char>((v >> shift) & 0xff);
    }
  }

  // An object header claiming `type` and `size`; its offset.
  size_t Header(int type, uint64_t size) {
    const size_t at = pack_.size();
    uint8_t c = static_cast<uint8_t>((type << 4) | (size & 15));
    size >>= 4;
    while (size != 0) {
      pack_ += static_cast<char>(c | 0x80);
      c = size & 0x7f;
      size >>= 7;
    }
    pack_ += static_cast<char>(c);
    return at;
  }
  // A whole object; its offset.
  size_t Whole(int type, std::string_view content) {
    const size_t at = Header(type, content.size());
    pack_ += Zlib(content);
    return at;
  }
  // An offset delta on the object at `base`; its offset.
  size_t Delta(size_t base, std::string_view delta) {
    const size_t at = Header(kPackOffsetDelta, delta.size());
    uint64_t distance = at - base;
    std::string encoded(1, static_cast<char>(distance & 0x7f));
    while (distance >>= 7) {
      --distance;
      encoded.insert(encoded.begin(), static_cast<char>(0x80 | (distance & 0x7f)));
    }
    pack_ += encoded;
    pack_ += Zlib(delta);
    return at;
  }
  // Raw bytes.
  void Raw(std::string_view bytes) { pack_ += bytes; }
  // The pack with its trailer.
  std::string Finish() const {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(pack_.data(), pack_.size(), sum, &size, EVP_sha1(), nullptr);
    return pack_ + std::string(reinterpret_cast<char*>(sum), size);
  }

 private:
  std::string pack_;
};

// Archive members by name.
using Members = std::map<std::string, std::string>;

// An open function over `members`; names it does not hold fail with kind kNotFound.
inline PortableOpen OpenMembers(const Members& members) {
  return [&members](std::string_view name) -> base::Result<base::ReadFunc> {
    auto found = members.find(std::string(name));
    if (found == members.end()) {
      return base::Fail(base::Code::kNotFound, "missing portable history member");
    }
    auto at = std::make_shared<size_t>(0);
    const std::string* bytes = &found->second;
    return base::ReadFunc([bytes, at](char* p, size_t n) -> base::Result<size_t> {
      n = std::min(n, bytes->size() - *at);
      std::copy_n(bytes->data() + *at, n, p);
      *at += n;
      return n;
    });
  };
}

// Cuts `pack` into parts of `part_bytes` and adds them to `manifest` and `members`.
inline void AddParts(const std::string& pack, Portable& manifest, Members& members,
                     size_t part_bytes = kPartBytes) {
  manifest.parts.clear();
  for (size_t at = 0, k = 0; at < pack.size(); at += part_bytes, ++k) {
    const std::string part = pack.substr(at, part_bytes);
    manifest.parts.push_back(
        {portablePartName(k), static_cast<int64_t>(part.size()), base::Sha256Hex(part)});
    members[manifest.parts.back().name] = part;
  }
}

// The pack of the objects `ids` of the repository at `git_dir`, as git pack-objects writes it:
// whole objects and offset deltas.
inline std::string GitPack(const std::string& git_dir, const std::vector<std::string>& ids) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("vo-pack-" + base::NewUUID());
  const std::string command = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git --git-dir='" +
                              git_dir + "' pack-objects -q --stdout --delta-base-offset > '" +
                              out.string() + "'";
  FILE* in = popen(command.c_str(), "w");
  if (in == nullptr) return "";
  for (const std::string& id : ids) std::fprintf(in, "%s\n", id.c_str());
  pclose(in);
  std::ifstream f(out, std::ios::binary);
  std::string pack((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  return pack;
}

// The portable history of every object of `store` and every revision reference, with `head`:
// the manifest lists what the repository holds, not what a walk would find, so a test can
// export a history the restore must refuse.
inline Members ExportPortable(Store& store, std::string_view head,
                              std::vector<std::string> origins = {}) {
  Portable m;
  m.formatVersion = 1;
  m.projectId = store.id();
  m.origins = std::move(origins);
  m.head = head;
  git_repository* repo = store.repo();
  git_odb* odb = nullptr;
  git_repository_odb(&odb, repo);
  struct Payload {
    git_odb* odb;
    Portable* m;
  } payload{odb, &m};
  git_odb_foreach(
      odb,
      [](const git_oid* id, void* p) {
        auto* s = static_cast<Payload*>(p);
        git_odb_object* o = nullptr;
        git_odb_read(&o, s->odb, id);
        const std::string_view content(static_cast<const char*>(git_odb_object_data(o)),
                                       git_odb_object_size(o));
        s->m->objects.push_back({OidHex(*id), git_object_type2string(git_odb_object_type(o)),
                                 static_cast<int64_t>(content.size()), base::Sha256Hex(content)});
        git_odb_object_free(o);
        return 0;
      },
      &payload);
  git_odb_free(odb);
  std::sort(m.objects.begin(), m.objects.end(),
            [](const PortableObject& a, const PortableObject& b) { return a.hash < b.hash; });
  std::vector<std::string> ids;
  for (const PortableObject& o : m.objects) ids.push_back(o.hash);
  const std::string pack = GitPack(git_repository_path(repo), ids);

  git_reference_iterator* refs = nullptr;
  git_reference_iterator_glob_new(&refs, repo, (std::string(kRevisionRefs) + "*").c_str());
  for (git_reference* ref = nullptr; git_reference_next(&ref, refs) == 0;) {
    const std::string name = git_reference_name(ref);
    m.revisions[name.substr(std::string_view(kRevisionRefs).size())] =
        OidHex(*git_reference_target(ref));
    git_reference_free(ref);
  }
  git_reference_iterator_free(refs);

  Members members;
  AddParts(pack, m, members);
  members[kManifestMember] = encodePortable(m);
  return members;
}

// The pack of `members`, its parts joined.
inline std::string JoinedPack(const Members& members) {
  std::string pack;
  for (const auto& [name, bytes] : members) {
    if (name != kManifestMember) pack += bytes;
  }
  return pack;
}

}  // namespace projecthistory::portabletest
