/*
 * Loads or creates the server's Ed25519 signing key file, turns a 64-byte key into a signing
 * identity, and reads signer keys from vault records or public PEM text. OpenSigningKey looks the
 * file up and opens it, then uses fstat to confirm that the opened file is the one it looked up.
 * It then checks that the file is private, reads a bounded amount and decodes it with Decode;
 * Create writes a missing file once. Every path that yields an identity ends in signingIdentity,
 * and no failure ever rewrites an existing file.
 */
#include "core/compilerstore/signing_key.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/base/base64.h"
#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/base/text.h"
#include "core/compilerstore/envelope.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/records.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/platform/file.h"
#include "core/platform/private.h"

namespace compilerstore {

namespace {

constexpr int64_t kFormatVersion = 1;

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

bool Bounded(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= kSigningKeyFileBound;
}

// Compact, with formatVersion first; the test compares the stored file byte for byte with this
// layout.
std::string Record(std::string_view key) {
  std::string out;
  json::Writer w(out, json::kCompact);
  w.BeginObject();
  w.FieldInt("formatVersion", kFormatVersion);
  w.Key("privateKey");
  w.Base64(key);
  w.EndObject();
  return out;
}

// Creates the key file with `key`; it must not exist yet.
base::Status Create(const platform::Root& data, std::string_view key) {
  // O_EXCL makes creation fail if the file appeared meanwhile, so an existing key is never
  // overwritten.
  auto file = data.OpenFile(kSigningKeyFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  base::Failures result;
  auto written = platform::WriteAll(file->fd(), Record(key));
  if (written) written = platform::SyncFd(file->fd());
  result.Add(std::move(written));
  result.Add(file->Close());
  if (auto s = std::move(result).Result(); !s) return s;
  // Flushing the folder makes the new directory entry itself durable.
  return data.SyncDir(".");
}

// The 64 key bytes of the record `bytes`, decoded strictly.
base::Result<std::string> Decode(std::string_view bytes) {
  auto v = json::Parse(bytes);
  if (!v) {
    // Tells a valid value followed by more bytes, e.g. a record then "{}", apart from other parse
    // errors.
    if (json::ValidValueThenMore(bytes, true)) return Refuse(kErrSigningKeyTrailing);
    return std::unexpected(std::move(v.error()));
  }
  if (auto s = expectObject(*v, "signing key"); !s) return std::unexpected(std::move(s.error()));
  int64_t format = 0;
  std::string encoded;
  for (const json::Member& m : v->Obj().members()) {
    base::Status s;
    if (m.Key() == "formatVersion") {
      s = readMember(m.value, "formatVersion", format);
    } else if (m.Key() == "privateKey") {
      s = readMember(m.value, "privateKey", encoded);
    } else {
      s = unknownMember(m.Key());
    }
    if (!s) return std::unexpected(std::move(s.error()));
  }
  // A missing formatVersion stays 0 and fails below; a 63-byte key fails the size check as a
  // record error.
  auto key = base::Base64Decode(encoded);
  if (!key) return std::unexpected(std::move(key.error()));
  if (format != kFormatVersion || key->size() != base::kEd25519KeySize) {
    return Refuse(kErrSigningKeyRecord);
  }
  return key;
}

}  // namespace

// The key is seed then public half; re-deriving the full key from the seed and comparing catches a
// public half that belongs to another seed, e.g. one flipped bit at byte 40.
base::Result<SigningIdentity> signingIdentity(std::string_view key) {
  if (key.size() != base::kEd25519KeySize) return Refuse(kErrSigningKeyRecord);
  auto derived = base::Ed25519FromSeed(key.substr(0, base::kEd25519SeedSize));
  if (!derived || *derived != key) return Refuse(kErrSigningKeyInconsistent);
  SigningIdentity out;
  out.key = std::string(key);
  out.publicPEM = base::Ed25519PublicPEM(key.substr(base::kEd25519SeedSize));
  out.id = KeyId(out.publicPEM);
  return out;
}

base::Result<SigningIdentity> OpenSigningKey(const platform::Root& data,
                                             std::string_view vault_key) {
  // Looked up before opening so that a non-regular or oversized entry is refused unopened; absence
  // is not yet an error.
  auto seen = data.Stat(kSigningKeyFile, false);
  if (!seen && !notExist(seen.error())) return std::unexpected(std::move(seen.error()));
  if (seen && !Bounded(*seen)) return Refuse(kErrSigningKeyFile);

  // O_NONBLOCK keeps the open from waiting on a FIFO swapped in after the look-up.
  auto file = data.OpenFile(kSigningKeyFile, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (!notExist(file.error())) return std::unexpected(std::move(file.error()));
    const std::string key = vault_key.empty() ? base::NewEd25519Key() : std::string(vault_key);
    if (auto s = Create(data, key); !s) return std::unexpected(std::move(s.error()));
    return signingIdentity(key);
  }
  struct stat opened;
  // The opened file must be the one looked up (same device and inode) and still bounded; a file
  // that appeared only after the look-up fails too, since seen then holds an error.
  if (!seen || ::fstat(file->fd(), &opened) != 0 || opened.st_dev != seen->st_dev ||
      opened.st_ino != seen->st_ino || !Bounded(opened)) {
    return Refuse(kErrSigningKeyOpened);
  }
  // Readable by others, the key would already be someone else's too.
  if (auto s = platform::checkPrivateHandle(file->fd(), false); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // One byte past the bound reveals growth after fstat: 4097 bytes read exceed 4096 and are
  // refused.
  auto bytes = platform::ReadUpTo(file->fd(), kSigningKeyFileBound + 1);
  (void)file->Close();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > static_cast<size_t>(kSigningKeyFileBound)) return Refuse(kErrSigningKeyFile);
  auto key = Decode(*bytes);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!vault_key.empty() && *key != vault_key) return Refuse(kErrSigningKeyVault);
  return signingIdentity(*key);
}

base::Result<std::string> vaultSignerKey(const json::Value& record) {
  // A non-object record, a missing privateKey or a non-string value leaves block empty and is
  // refused below, so record is an object when publicKey is looked up.
  const json::Value* priv = record.IsObject() ? record.Obj().Find("privateKey") : nullptr;
  std::optional<base::PEMBlock> block;
  if (priv != nullptr && priv->IsString()) block = base::DecodePEM(priv->Str());
  if (!block || block->type != "PRIVATE KEY" ||
      !base::TrimSpace(priv->Str().substr(block->end)).empty()) {
    return Refuse(kErrVaultPKCS8);
  }
  auto parsed = base::ParsePKCS8(block->bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->algorithm != base::KeyAlgorithm::kEd25519) return Refuse(kErrVaultEd25519);
  const json::Value* pub = record.Obj().Find("publicKey");
  // Byte-for-byte equality with the PEM written for the public half, so the same key with other
  // line breaks is refused.
  if (pub == nullptr || !pub->IsString() ||
      pub->Str() != base::Ed25519PublicPEM(parsed->ed25519.substr(base::kEd25519SeedSize))) {
    return Refuse(kErrVaultIdentity);
  }
  return std::move(parsed->ed25519);
}

base::Result<base::PublicKey> publicSigner(std::string_view pem) {
  std::optional<base::PEMBlock> block;
  if (pem.size() <= kSigningKeyPEMBound) block = base::DecodePEM(pem);
  // Only white space may follow the first block, so a second block is refused.
  if (!block || block->type != "PUBLIC KEY" || !base::TrimSpace(pem.substr(block->end)).empty()) {
    return Refuse(kErrPublicBound);
  }
  auto key = base::ParsePublicKey(block->bytes);
  if (!key) return key;
  if (key->Algorithm() != base::KeyAlgorithm::kEd25519) return Refuse(kErrPublicEd25519);
  return key;
}

base::Result<std::string> Sign(const SigningIdentity& signer, std::string_view bytes) {
  return base::SignEd25519(signer.key, bytes);
}

}  // namespace compilerstore
