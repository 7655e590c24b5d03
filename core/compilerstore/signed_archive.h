// Signed compiler archives, the form in which a compiler moves between servers: gzip (level 1)
// over tar holding exactly "capsule.tar.gz" (the legacy payload archive of the compiler),
// "manifest.json" (capsuleEnvelope) and "manifest.sig" (the raw Ed25519 signature of the exact
// manifest bytes). Unpacking takes regular files only, under clean, unique names, within a bound
// on the whole decompressed stream; every file is created through the confined destination.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/signing_key.h"
#include "core/compilerstore/store.h"
#include "core/json/value.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrArchiveRegularOnly[] = "compiler archive only accepts regular files";
inline constexpr char kErrSourceChanged[] = "compiler source changed while exporting";
inline constexpr char kErrUnknownEnvelopeFile[] = "unknown compiler envelope file";
inline constexpr char kErrIncompleteEnvelope[] = "complete signed compiler envelope required";
inline constexpr char kErrEmptyMemberName[] = "empty compiler file name";
inline constexpr char kErrUnsafeMember[] = "unsafe or duplicate compiler archive member";
inline constexpr char kErrRegularBounded[] = "regular bounded compiler files required";
inline constexpr char kErrGzipCorrupt[] = "compiler gzip corrupt or expansion limit exceeded";
inline constexpr char kErrEnvelopeIdentity[] = "compiler envelope identity invalid";
inline constexpr char kErrSignerUntrusted[] =
    "compiler signer untrusted; import its public key explicitly first";
inline constexpr char kErrEnvelopeSignature[] = "compiler envelope signature invalid";
inline constexpr char kErrAlreadyInstalled[] =
    "compiler already exists or destination unavailable; no overwrite";
inline constexpr char kErrPayloadChecksum[] = "compiler payload checksum invalid";
inline constexpr char kErrSignedIdentity[] =
    "signed compiler identity differs from actual source inventory";
inline constexpr char kErrMetadataUnavailable[] = "compiler metadata unavailable";

// The members of a signed compiler archive, and the work folder's sub-folder for them.
inline constexpr std::string_view kCapsuleMember = "capsule.tar.gz";
inline constexpr std::string_view kManifestMember = "manifest.json";
inline constexpr std::string_view kSignatureMember = "manifest.sig";
inline constexpr std::string_view kPayloadFolder = "payload";
// Bounds of the decompressed stream: of a signed archive, of the payload inside it.
inline constexpr uint64_t kEnvelopeExpansion = (2ull << 30) + (1 << 20);
inline constexpr uint64_t kPayloadExpansion = 16ull << 30;
// Members unpacked at most, and the bound of the small envelope members.
inline constexpr size_t kMaxArchiveMembers = 200000;
inline constexpr int64_t kEnvelopeMemberBound = 65536;

// The signed manifest of a compiler archive.
struct capsuleEnvelope {
  int64_t formatVersion = 1;
  std::string kind = "vorn-toolchain";
  std::string id;
  std::string version;
  std::string digest;
  std::string signingKeyId;
  std::string payloadSha256;
};
// The manifest's signed bytes: keys in the order above, two-space indent, "<", ">" and "&"
// escaped, one final newline.
std::string Encode(const capsuleEnvelope& e);

enum class UnpackMode { kEnvelope, kPayload };
// Unpacks the gzip stream `src` into `dest` under the rules of `mode`.
base::Status unpackCompiler(const base::Context& ctx, const base::ReadFunc& src,
                            const platform::Root& dest, UnpackMode mode);
// Writes the regular files below `dir`, in lexical order, as a new archive at `output` (0600).
base::Status archiveCompilerTree(const base::Context& ctx, const std::string& dir,
                                 const std::string& output);
// The lower-case hexadecimal SHA-256 of the file at `path`.
base::Result<std::string> compilerFileHash(const std::string& path);

// Writes the signed archive of the compiler of `recipe` into the work folder `work` (which holds
// an empty "payload" folder), signed by `signer`; its path.
base::Result<std::string> ExportSigned(const base::Context& ctx, const Store& store,
                                       const Recipe& recipe, const SigningIdentity& signer,
                                       const std::string& work);
// The PEM text of the signer named by a key id: its stored text, or "" for none.
using SignerLookup = std::function<base::Result<std::string>(std::string_view key_id)>;
// Unpacks, proves, indexes and installs the signed archive `src` in the work folder `work`
// (which holds an empty "payload" folder); the compiler's "toolchain.json" object.
base::Result<json::Value> ImportSigned(const base::Context& ctx, const Store& store,
                                       const base::ReadFunc& src, const std::string& work,
                                       const SignerLookup& signer);

}  // namespace compilerstore
