/*
 * Builds and consumes signed compiler archives. Export writes the payload archive into a payload
 * folder, together with a manifest carrying that archive's SHA-256 and an Ed25519 signature over
 * the manifest bytes, then packs the folder with Walk and Pack. Import reverses this: an
 * envelope-mode unpack, manifest parse, signer lookup with a key-id match, signature check,
 * catalog absence check, payload hash check, a payload-mode unpack, re-indexing and installing.
 * Both unpack passes share unpackCompiler. It caps decompressed bytes through a read window,
 * counts members and deduplicates their names case-insensitively, and creates files only through
 * the given Root.
 */
#include "core/compilerstore/signed_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/hash.h"
#include "core/base/pem.h"
#include "core/base/text.h"
#include "core/compilerstore/component_archive.h"
#include "core/compilerstore/files.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"

namespace compilerstore {

namespace {

constexpr int64_t kMetadataBound = 8 << 20;
constexpr std::string_view kUnpackedFolder = "unpacked";
constexpr std::string_view kArchiveFileName = "compiler.tar.gz";

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// The member name as unpacking uses it: a leading "./" and one trailing "/" removed.
std::string Trimmed(std::string name) {
  // For example, "./src/" becomes "src", and "./" becomes the empty name that unpackCompiler skips
  // for folders and refuses otherwise.
  if (name.starts_with("./")) name.erase(0, 2);
  if (name.ends_with('/')) name.pop_back();
  return name;
}

bool Unsafe(const std::string& name) {
  // Any name that differs from its cleaned form is refused, such as "a/../b" or "a//b". So are
  // absolute and parent-relative names, and names holding a backslash, colon, NUL, CR or LF.
  return platform::CleanPath(name) != name || name.starts_with('/') || name.starts_with("../") ||
         name == ".." || name.find_first_of(std::string_view("\\:\0\r\n", 5)) != std::string::npos;
}

std::string_view Parent(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// Writes `n` bytes of `src` into the new file `name` of `dest`.
base::Status UnpackFile(const base::Context& ctx, const platform::Root& dest,
                        const std::string& name, int64_t mode, int64_t size,
                        const base::ReadFunc& src) {
  if (std::string_view parent = Parent(name); !parent.empty()) {
    if (auto s = dest.MkdirAll(parent, 0700); !s) return s;
  }
  // O_EXCL makes an existing file an error rather than overwriting it. Any execute bit in the
  // archived mode gives 0700, otherwise 0600, so 0755 becomes 0700.
  auto file = dest.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, (mode & 0111) != 0 ? 0700 : 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  base::Failures result;
  auto copied = copyContext(ctx, platform::FileWriter(file->fd()), src);
  if (!copied) {
    result.Add(std::unexpected(std::move(copied.error())));
  } else if (*copied != size) {
    result.Add(base::Fail(archive::kErrTarTruncated));
  }
  result.Add(file->Close());
  return std::move(result).Result();
}

// Appends the regular files below `folder` of `root` to `names`, depth first in lexical order.
base::Status Walk(const base::Context& ctx, const platform::Root& root, const std::string& folder,
                  std::vector<std::string>& names) {
  auto listed = root.ReadDir(folder.empty() ? "." : folder);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Sorting by name makes the member order independent of the order the directory listing returns.
  std::ranges::sort(*listed, {}, &platform::DirEntry::name);
  for (const platform::DirEntry& e : *listed) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    const std::string name = folder.empty() ? e.name : folder + "/" + e.name;
    if (e.IsDir()) {
      if (auto s = Walk(ctx, root, name, names); !s) return s;
    } else {
      // Everything that is not a folder, links included, is listed here and then checked by Pack.
      names.push_back(name);
    }
  }
  return {};
}

base::Status Pack(const base::Context& ctx, const platform::Root& root, archive::TarWriter& tar) {
  std::vector<std::string> names;
  if (auto s = Walk(ctx, root, "", names); !s) return s;
  for (const std::string& name : names) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    auto seen = root.Stat(name, false);
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (!S_ISREG(seen->st_mode)) return Refuse(kErrArchiveRegularOnly);
    auto file = root.OpenFile(name, O_RDONLY | O_NONBLOCK);
    if (!file) return std::unexpected(std::move(file.error()));
    // The stat by name and the fstat of the opened descriptor must agree on device, inode and
    // type. If they do not, the path was replaced between the two calls and the export stops.
    struct stat opened;
    if (::fstat(file->fd(), &opened) != 0 || opened.st_dev != seen->st_dev ||
        opened.st_ino != seen->st_ino || !S_ISREG(opened.st_mode)) {
      return Refuse(kErrSourceChanged);
    }
    // The header takes its size and permission bits from the stat by name. The LimitReader below
    // copies at most that many bytes, so growth after the stat is not archived.
    if (auto s =
            tar.WriteHeader({name, "", archive::kTypeRegular, seen->st_mode & 0777, seen->st_size});
        !s) {
      return s;
    }
    auto copied = copyContext(
        ctx, tar.Content(),
        base::LimitReader(platform::FileReader(file->fd()), static_cast<uint64_t>(seen->st_size)));
    if (!copied) return std::unexpected(std::move(copied.error()));
    if (auto s = file->Close(); !s) return s;
  }
  return {};
}

// The digest text of a manifest member that must be one.
bool DigestMember(const json::Value& m, std::string_view key, std::string& out) {
  const json::Value* v = m.Obj().Find(key);
  if (v == nullptr || !v->IsString() || !base::IsSha256Hex(v->Str())) return false;
  out = std::string(v->Str());
  return true;
}

bool TextMember(const json::Value& m, std::string_view key, std::string& out) {
  const json::Value* v = m.Obj().Find(key);
  // An absent or null member succeeds without touching out, so the field keeps whatever it already
  // held.
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsString()) return false;
  out = std::string(v->Str());
  return true;
}

base::Result<capsuleEnvelope> ReadManifest(std::string_view bytes) {
  auto tree = json::Parse(bytes);
  if (!tree) return std::unexpected(std::move(tree.error()));
  capsuleEnvelope e;
  const json::Value* format = tree->IsObject() ? tree->Obj().Find("formatVersion") : nullptr;
  // formatVersion must be a JSON number equal to 1. value_or(0) turns an unconvertible number into
  // a mismatch.
  if (format == nullptr || !format->IsNumber() || json::ToDouble(*format).value_or(0) != 1 ||
      !TextMember(*tree, "kind", e.kind) || e.kind != "vorn-toolchain" ||
      !DigestMember(*tree, "digest", e.digest) ||
      !DigestMember(*tree, "payloadSha256", e.payloadSha256) || !TextMember(*tree, "id", e.id) ||
      !TextMember(*tree, "version", e.version) ||
      !TextMember(*tree, "signingKeyId", e.signingKeyId)) {
    return Refuse(kErrEnvelopeIdentity);
  }
  return e;
}

base::Status WritePrivate(const std::string& path, std::string_view bytes) {
  // O_EXCL and O_NOFOLLOW refuse an existing file or link at path. Errors from both the write and
  // the close are collected.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::FailSys("create " + path, errno);
  platform::File file(fd);
  base::Failures result;
  result.Add(platform::WriteAll(fd, bytes));
  result.Add(file.Close());
  return std::move(result).Result();
}

}  // namespace

std::string Encode(const capsuleEnvelope& e) {
  std::string out;
  // The field order and the writer's layout fix the exact bytes that Sign covers and that an
  // importer verifies.
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  w.FieldInt("formatVersion", e.formatVersion);
  w.Field("kind", e.kind);
  w.Field("id", e.id);
  w.Field("version", e.version);
  w.Field("digest", e.digest);
  w.Field("signingKeyId", e.signingKeyId);
  w.Field("payloadSha256", e.payloadSha256);
  w.EndObject();
  (void)w.Finish();
  return out;
}

base::Status unpackCompiler(const base::Context& ctx, const base::ReadFunc& src,
                            const platform::Root& dest, UnpackMode mode) {
  // Envelope mode bounds the whole stream at 2 GiB plus 1 MiB and refuses folders. Payload mode
  // allows 16 GiB and creates folders.
  const bool envelope = mode == UnpackMode::kEnvelope;
  const uint64_t bound = envelope ? kEnvelopeExpansion : kPayloadExpansion;
  archive::GzipReader gz(src, UINT64_MAX);
  if (auto s = gz.ReadHeader(); !s) return s;
  // Past the window the tar reader sees the end of the stream.
  uint64_t consumed = 0;
  // One byte past the bound lets the drain below tell the cases apart. A stream of exactly bound
  // bytes ends with consumed == bound, while a longer one stops at consumed == window and is
  // refused.
  const uint64_t window = bound + 1;
  const base::ReadFunc windowed = [&](char* p, size_t n) -> base::Result<size_t> {
    if (consumed >= window) return 0;
    auto got = gz.Read(p, static_cast<size_t>(std::min<uint64_t>(n, window - consumed)));
    if (got) consumed += *got;
    return got;
  };
  archive::TarReader tar(windowed);
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> found;
  size_t members = 0;
  for (;;) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    auto next = tar.Next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    const archive::TarHeader& h = **next;
    const bool folder = h.type == archive::kTypeDirectory;
    // Members are counted before any skip, so 200001 "./" folder entries are refused just as files
    // would be.
    if (++members > kMaxArchiveMembers) return Refuse(kErrUnsafeMember);
    const std::string name = Trimmed(h.name);
    if (name.empty() || name == ".") {
      if (folder) continue;
      return Refuse(kErrEmptyMemberName);
    }
    // Duplicates are found on lower-cased names, so "A.txt" followed by "a.TXT" is refused.
    if (Unsafe(name) || !names.insert(base::ToLowerUnicode(name)).second) {
      return Refuse(kErrUnsafeMember);
    }
    if (folder && !envelope) {
      if (auto s = dest.MkdirAll(name, 0700); !s) return s;
      continue;
    }
    const bool capsule = name == kCapsuleMember;
    // In envelope mode only the capsule may use the whole stream bound; the manifest and signature
    // are held to 64 KiB.
    const int64_t limit = envelope && !capsule ? kEnvelopeMemberBound : static_cast<int64_t>(bound);
    // Envelope folders reach this test and fail it, as do links, FIFOs, negative sizes and
    // oversized members.
    if (h.type != archive::kTypeRegular || h.size < 0 || h.size > limit) {
      return Refuse(kErrRegularBounded);
    }
    if (envelope) {
      // Only the three known names are accepted. Because names are already unique, found reaches 3
      // only when all three are present.
      if (!capsule && name != kManifestMember && name != kSignatureMember) {
        return Refuse(kErrUnknownEnvelopeFile);
      }
      found.insert(name);
    }
    if (auto s = UnpackFile(ctx, dest, name, h.mode, h.size, tar.Content()); !s) return s;
  }
  // Only the end of the stream may follow the archive, within the window.
  char rest[32768];
  // Reading to the end makes the gzip reader consume its trailer. A changed CRC or length byte
  // then surfaces as a read error here.
  for (;;) {
    auto got = windowed(rest, sizeof rest);
    if (!got) return Refuse(kErrGzipCorrupt);
    if (*got == 0) break;
  }
  if (consumed >= window) return Refuse(kErrGzipCorrupt);
  if (envelope && found.size() != 3) return Refuse(kErrIncompleteEnvelope);
  return {};
}

base::Status archiveCompilerTree(const base::Context& ctx, const std::string& dir,
                                 const std::string& output) {
  auto root = platform::Root::Open(dir);
  if (!root) return std::unexpected(std::move(root.error()));
  return writeNewArchive(output, [&](archive::TarWriter& tar) { return Pack(ctx, *root, tar); });
}

base::Result<std::string> compilerFileHash(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::FailSys("open " + path, errno);
  platform::File file(fd);
  auto digest = checksum(base::Context::Background(), platform::FileReader(fd));
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::move(digest->sha256);
}

base::Result<std::string> ExportSigned(const base::Context& ctx, const Store& store,
                                       const Recipe& recipe, const SigningIdentity& signer,
                                       const std::string& work) {
  const std::string payload = work + "/" + std::string(kPayloadFolder);
  const std::string capsule = payload + "/" + std::string(kCapsuleMember);
  // The capsule is written first because the manifest must carry its hash.
  if (auto s = store.ExportLegacyPayload(ctx, recipe, capsule); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto hash = compilerFileHash(capsule);
  if (!hash) return hash;
  const std::string manifest =
      Encode(capsuleEnvelope{1, "vorn-toolchain", recipe.compiler.id, recipe.compiler.version,
                             recipe.digest, signer.id, *hash});
  // These exact manifest bytes are both written and signed, so an importer verifies the same text.
  if (auto s = WritePrivate(payload + "/" + std::string(kManifestMember), manifest); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto signature = Sign(signer, manifest);
  if (!signature) return signature;
  if (auto s = WritePrivate(payload + "/" + std::string(kSignatureMember), *signature); !s) {
    return std::unexpected(std::move(s.error()));
  }
  const std::string archive = work + "/" + std::string(kArchiveFileName);
  // Given the empty payload folder required on entry, it now holds only the three members, packed
  // in name order: capsule.tar.gz, manifest.json, manifest.sig.
  if (auto s = archiveCompilerTree(ctx, payload, archive); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return archive;
}

base::Result<json::Value> ImportSigned(const base::Context& ctx, const Store& store,
                                       const base::ReadFunc& src, const std::string& work,
                                       const SignerLookup& signer) {
  const std::string payload_path = work + "/" + std::string(kPayloadFolder);
  auto payload = platform::Root::Open(payload_path);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (auto s = unpackCompiler(ctx, src, *payload, UnpackMode::kEnvelope); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto manifest_bytes = read(*payload, kManifestMember, kEnvelopeMemberBound);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  auto manifest = ReadManifest(*manifest_bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // The key is looked up by the id the manifest claims, and the PEM's own key id must match that
  // id, so a lookup returning another key is refused. An empty PEM, as returned for an unknown
  // signer, also fails here.
  auto pem = signer(manifest->signingKeyId);
  if (!pem) return std::unexpected(std::move(pem.error()));
  auto key = publicSigner(*pem);
  if (!key || KeyId(*pem) != manifest->signingKeyId) return Refuse(kErrSignerUntrusted);
  // At most 64 bytes are read, the size of an Ed25519 signature. Verification runs over the raw
  // manifest bytes before any manifest field is relied on.
  auto signature = read(*payload, kSignatureMember, 64);
  if (!signature || !base::VerifyEd25519(*key, *manifest_bytes, *signature)) {
    return Refuse(kErrEnvelopeSignature);
  }
  struct stat st;
  // A catalog entry that exists is refused, as is one whose lstat fails with anything other than
  // ENOENT. Both happen before the payload is hashed or unpacked.
  if (::lstat((store.Catalog + "/" + manifest->digest).c_str(), &st) == 0 || errno != ENOENT) {
    return base::Fail(base::Code::kConflict, kErrAlreadyInstalled);
  }
  auto hash = compilerFileHash(payload_path + "/" + std::string(kCapsuleMember));
  // The signed payloadSha256 ties the capsule bytes to the verified manifest.
  if (!hash || *hash != manifest->payloadSha256) return Refuse(kErrPayloadChecksum);

  if (auto s = payload->Mkdir(kUnpackedFolder, 0700); !s) return std::unexpected(s.error());
  auto unpacked = payload->OpenRoot(kUnpackedFolder);
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));
  {
    // The capsule descriptor is closed at the end of this block, before indexing.
    auto capsule = payload->OpenFile(kCapsuleMember, O_RDONLY);
    if (!capsule) return std::unexpected(std::move(capsule.error()));
    if (auto s = unpackCompiler(ctx, platform::FileReader(capsule->fd()), *unpacked,
                                UnpackMode::kPayload);
        !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  const std::string unpacked_path = payload_path + "/" + std::string(kUnpackedFolder);
  // Index recomputes the recipe from the unpacked files, so the signed digest, id and version are
  // checked against what was actually received.
  auto recipe = store.Index(ctx, unpacked_path);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  if (recipe->digest != manifest->digest || recipe->compiler.id != manifest->id ||
      recipe->compiler.version != manifest->version) {
    return Refuse(kErrSignedIdentity);
  }
  // toolchain.json is read with an 8 MiB bound and must parse to a JSON object. A failed read
  // skips parsing and refuses.
  auto toolchain_bytes = read(*unpacked, "toolchain.json", kMetadataBound);
  auto toolchain =
      toolchain_bytes ? json::Parse(*toolchain_bytes) : base::Result<json::Value>(json::Value());
  if (!toolchain_bytes || !toolchain || !toolchain->IsObject()) {
    return Refuse(kErrMetadataUnavailable);
  }
  Installation installed;
  // Install runs only after every check has passed, and the filled Installation is not used
  // afterwards.
  if (auto s = store.Install(ctx, *recipe, installed); !s) return std::unexpected(s.error());
  return toolchain;
}

}  // namespace compilerstore
