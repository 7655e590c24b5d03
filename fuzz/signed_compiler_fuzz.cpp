// Signed compiler archives that an engineer brings from another server, imported as the server
// does it: the envelope unpacked, its manifest read, its signature checked against the key the
// lookup gives for the manifest's signer, the capsule proved against the manifest, unpacked,
// indexed and installed.
//
// The input is the parts of an export, gzip over tar, laid into the envelope as they come
// except that, as the exporting server would:
//   - a regular member "capsule.tar" is compressed into "capsule.tar.gz";
//   - in it, kDigestToken becomes the compiler digest of its "toolchain.json" and
//     "source-digests.json" (the token has the digest's length, so the tar stays as it is);
//   - in "manifest.json", the tokens become that digest, the capsule's SHA-256 and the test
//     signer's key id;
//   - an empty "manifest.sig" becomes the test signer's signature of the manifest;
// so that the reading goes past the checksums and the signature into the capsule. An input that
// is no such archive is imported as it is. Import ends with a verdict; only an imported compiler
// is in the catalog afterwards, and importing it again is refused; nothing stays in the store's
// "pending", and nothing is created in the work folder beside its "payload".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/context.h"
#include "core/base/read.h"
#include "core/base/spki.h"
#include "core/compilerstore/capsule.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/signed_archive.h"
#include "core/compilerstore/signing_key.h"
#include "core/compilerstore/store.h"
#include "core/json/parse.h"
#include "fuzz/support/archive_mutator.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

VO_FUZZ_ARCHIVE_MUTATOR()

using fuzzsupport::Require;

namespace {

constexpr size_t kExpansion = 1 << 20;
// "@name@" padded with "@" to the length of a digest.
std::string Token(std::string_view name) {
  std::string out = "@" + std::string(name) + "@";
  out.resize(64, '@');
  return out;
}
const std::string kDigestToken = Token("compiler-digest");
const std::string kPayloadToken = Token("payload-sha256");
const std::string kKeyIdToken = Token("signing-key-id");

const compilerstore::SigningIdentity& Signer() {
  static const compilerstore::SigningIdentity* signer = [] {
    auto key = base::Ed25519FromSeed("vorn-ostrel fuzz compiler signer");
    Require(key.has_value(), "the test key");
    auto id = compilerstore::signingIdentity(*key);
    Require(id.has_value(), "the test signer");
    return new compilerstore::SigningIdentity(*id);
  }();
  return *signer;
}

void ReplaceAll(std::string& text, const std::string& from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct Member {
  archive::TarHeader header;
  std::string content;
};

// The members of the tar archive `tar`, or false when it is none.
bool ReadMembers(std::string_view tar, std::vector<Member>& out) {
  archive::TarReader reader(fuzzsupport::Pieces(tar));
  for (;;) {
    auto next = reader.Next();
    if (!next) return false;
    if (!*next) return true;
    Member m{**next, {}};
    if (!base::ReadUpTo(reader.Content(), kExpansion, m.content)) return false;
    out.push_back(std::move(m));
  }
}

// The compiler digest the capsule's own records give, as its exporter computed it.
std::string CompilerDigest(std::string_view capsule_tar) {
  std::vector<Member> members;
  (void)ReadMembers(capsule_tar, members);
  const std::string* toolchain = nullptr;
  const std::string* sources = nullptr;
  for (const Member& m : members) {
    if (m.header.name == compilerstore::kToolchainFile) toolchain = &m.content;
    if (m.header.name == compilerstore::kSourceDigestsFile) sources = &m.content;
  }
  if (toolchain == nullptr || sources == nullptr) return std::string(64, '0');
  auto raw = json::RawMembers(*toolchain);
  if (!raw) return std::string(64, '0');
  std::map<std::string, std::string, std::less<>> fields;
  for (const json::RawField& f : *raw) fields[f.key] = std::string(f.raw);
  auto captured = compilerstore::capturedInputs(*sources, fields);
  return captured ? compilerstore::SHA(*captured) : std::string(64, '0');
}

// The envelope the input's parts make, or "" when the input is no archive of parts.
std::string Envelope(std::string_view input) {
  auto expanded = archive::Gunzip(input, kExpansion);
  std::vector<Member> members;
  if (!expanded || !ReadMembers(*expanded, members)) return "";
  std::string digest = kDigestToken, payload = kPayloadToken;
  for (Member& m : members) {
    if (m.header.type != archive::kTypeRegular || m.header.name != "capsule.tar") continue;
    digest = CompilerDigest(m.content);
    ReplaceAll(m.content, kDigestToken, digest);
    auto packed = archive::Gzip(m.content, 1);
    if (!packed) return "";
    m.content = std::move(*packed);
    m.header.name = compilerstore::kCapsuleMember;
    payload = compilerstore::SHA(m.content);
  }
  std::string manifest;
  for (Member& m : members) {
    if (m.header.name != compilerstore::kManifestMember) continue;
    ReplaceAll(m.content, kDigestToken, digest);
    ReplaceAll(m.content, kPayloadToken, payload);
    ReplaceAll(m.content, kKeyIdToken, Signer().id);
    manifest = m.content;
  }
  for (Member& m : members) {
    if (m.header.name == compilerstore::kSignatureMember && m.content.empty()) {
      auto signature = compilerstore::Sign(Signer(), manifest);
      Require(signature.has_value(), "the test signer signs");
      m.content = *signature;
    }
  }
  std::string tar;
  archive::TarWriter writer([&tar](const char* p, size_t n) -> base::Result<size_t> {
    tar.append(p, n);
    return n;
  });
  for (Member& m : members) {
    const bool regular = m.header.type == archive::kTypeRegular;
    m.header.size = regular ? static_cast<int64_t>(m.content.size()) : 0;
    if (!writer.WriteHeader(m.header)) return "";
    if (regular && !m.content.empty() && !writer.Write(m.content.data(), m.content.size())) {
      return "";
    }
  }
  if (!writer.Close()) return "";
  return archive::Gzip(tar, 1).value_or("");
}

size_t Entries(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string envelope = Envelope(input);
  if (envelope.empty()) envelope = std::string(input);

  const std::string folder = fuzzsupport::FreshFolder("signed");
  auto store = compilerstore::New(folder + "/store", folder + "/catalog");
  Require(store.has_value(), "a store");
  const std::string work = folder + "/work";
  std::filesystem::create_directories(work + "/payload");
  const compilerstore::SigningIdentity& signer = Signer();
  const auto import = [&](const std::string& into) {
    return compilerstore::ImportSigned(base::Context::Background(), *store,
                                       fuzzsupport::Pieces(envelope, 4096), into,
                                       [&signer](std::string_view id) -> base::Result<std::string> {
                                         return id == signer.id ? signer.publicPEM : "";
                                       });
  };
  auto imported = import(work);
  if (imported) {
    Require(imported->IsObject(), "an imported compiler's metadata is an object");
    Require(Entries(folder + "/catalog") == 1, "an imported compiler is installed");
    std::filesystem::create_directories(folder + "/again/payload");
    auto again = import(folder + "/again");
    Require(!again && again.error().message == compilerstore::kErrAlreadyInstalled,
            "an installed compiler is never imported over");
    Require(Entries(folder + "/catalog") == 1, "a second import installs nothing");
  } else {
    Require(Entries(folder + "/catalog") == 0, "a refused compiler installs nothing");
  }
  Require(Entries(folder + "/store/pending") == 0, "nothing stays pending");
  Require(Entries(work) == 1, "nothing is created beside the payload folder");
  return 0;
}
