#include "core/managerwire/signing_trust.h"

#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/managerwire/internal/fields.h"

namespace managerwire {

namespace {

constexpr size_t kKeyIdLength = 24;

}  // namespace

base::Status ManagerSigningTrust::Validate() const {
  if (action == "status") {
    if (!keyId.empty() || !publicKey.empty() || !fingerprint.empty() || !expectedRevision.empty() ||
        confirmed) {
      return Refuse(kErrTrustStatus);
    }
    return {};
  }
  if (action != "add" || !confirmed || publicKey.empty() || publicKey.size() > kMaxTrustKeyBytes ||
      !base::IsDigest(expectedRevision)) {
    return Refuse(kErrTrustAddition);
  }
  // Text before the block is allowed; after it, only the break that ends its closing line.
  auto block = base::DecodePEM(publicKey);
  if (!block || block->type != "PUBLIC KEY" || block->end != publicKey.size()) {
    return Refuse(kErrTrustKeyForm);
  }
  if (auto key = base::ParsePublicKey(block->bytes); !key) return std::unexpected(key.error());
  const std::string digest = base::Sha256Hex(publicKey);
  if (fingerprint != digest || keyId != std::string_view(digest).substr(0, kKeyIdLength)) {
    return Refuse(kErrTrustKeyIdentity);
  }
  return {};
}

void ManagerSigningTrust::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("action", action);
  TextUnlessEmpty(w, "keyId", keyId);
  TextUnlessEmpty(w, "publicKey", publicKey);
  TextUnlessEmpty(w, "fingerprint", fingerprint);
  TextUnlessEmpty(w, "expectedRevision", expectedRevision);
  TrueOnly(w, "confirmed", confirmed);
  w.EndObject();
}

}  // namespace managerwire
