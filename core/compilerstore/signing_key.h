// The server's own compiler signing identity: an Ed25519 key kept in "compiler-signing-key.json"
// of the data folder, made once and never replaced. The file holds {"formatVersion":1,
// "privateKey":"<base64 of the 64 key bytes>"}; it is created exclusively, owner-only, and must
// stay a private regular file of at most 4096 bytes. A damaged file stops start-up untouched:
// rotating the key by itself would orphan every Connector that trusts it. The key lies in the
// clear on disk, protected by file ownership only.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/spki.h"
#include "core/json/value.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr std::string_view kSigningKeyFile = "compiler-signing-key.json";
inline constexpr int64_t kSigningKeyFileBound = 4096;

inline constexpr char kErrSigningKeyFile[] =
    "private compiler signing key must be a bounded regular file";
inline constexpr char kErrSigningKeyOpened[] = "private compiler signing key invalid";
inline constexpr char kErrSigningKeyTrailing[] = "trailing private compiler signing key data";
inline constexpr char kErrSigningKeyRecord[] =
    "private compiler signing key invalid; never rotate implicitly";
inline constexpr char kErrSigningKeyVault[] =
    "compiler signer differs from selected vault; existing identity was not replaced";
inline constexpr char kErrSigningKeyInconsistent[] =
    "private compiler signing key inconsistent; never rotate implicitly";

inline constexpr char kErrVaultPKCS8[] = "existing PKCS8 compiler signer required";
inline constexpr char kErrVaultEd25519[] = "existing Ed25519 signer required";
inline constexpr char kErrVaultIdentity[] = "vault public/private compiler identity differs";
inline constexpr char kErrPublicBound[] = "bounded public compiler key required";
inline constexpr char kErrPublicEd25519[] = "Ed25519 compiler key required";

// A signer: its 64-byte Ed25519 key (seed, then public key), its public PEM text and key id.
struct SigningIdentity {
  std::string key;
  std::string publicPEM;
  std::string id;
};

// The identity of the 64-byte `key`, whose second half must be the public key of its seed
// ("private compiler signing key inconsistent; never rotate implicitly").
base::Result<SigningIdentity> signingIdentity(std::string_view key);

// The server's signing identity from the key file in `data`. A missing file is created with
// `vault_key` when one is given (64 bytes), else with a new random key. An existing file must
// hold `vault_key` when one is given; it is never rewritten.
base::Result<SigningIdentity> OpenSigningKey(const platform::Root& data,
                                             std::string_view vault_key);

// The 64-byte key of a vault signer record {"privateKey": PEM PKCS#8 Ed25519 key, "publicKey":
// the PEM text of its public half exactly as a standard encoder writes it}.
base::Result<std::string> vaultSignerKey(const json::Value& record);

// A compiler signer's public key text: at most 32 KiB holding one "PUBLIC KEY" block (only white
// space after it) of an Ed25519 key. Its key id is KeyId of the whole text as given.
base::Result<base::PublicKey> publicSigner(std::string_view pem);

// The signature of `bytes` by the identity's key (pure Ed25519, 64 bytes).
base::Result<std::string> Sign(const SigningIdentity& signer, std::string_view bytes);

}  // namespace compilerstore
