/*
 * Parses the signed envelope of a feed record and keeps the payload's exact bytes beside its
 * parsed tree, so the signature is checked over the text itself. It also loads RSA release keys
 * from PEM for fingerprints and signature checks. ParseEnvelope takes the bytes from
 * json::RawMembers and the values from json::Parse. PublicKey is shared by Fingerprint and by
 * callers of VerifyPayload.
 */
#include "core/updates/envelope.h"

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/base/pem.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/parse.h"

namespace updates {

base::Result<Envelope> ParseEnvelope(std::string_view data, bool strict) {
  auto tree = json::Parse(data);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // RawMembers gives each member's key with its source text; the parsed tree alone holds values,
  // not the bytes that were signed.
  auto members = json::RawMembers(data, *tree);
  if (!members) return std::unexpected(std::move(members.error()));
  Envelope e;
  bool payload = false, signature = false;
  for (const json::RawField& m : *members) {
    // For a key other than the two, this binds to `signature`, but the check below skips that
    // member before the flag is touched.
    bool& seen = m.key == "payload" ? payload : signature;
    if (m.key != "payload" && m.key != "signature") {
      if (strict) return base::Fail(base::Code::kInvalid, "json: unknown field \"" + m.key + "\"");
      continue;
    }
    // A repeated member would leave two candidate values for one name, so the bytes verified and
    // the value decoded could differ; refused whether strict or not.
    if (seen) return base::Fail(base::Code::kInvalid, kErrRepeatedMember);
    seen = true;
    if (m.key == "payload") e.payload = std::string(m.raw);
  }
  // Each member stands once, so the tree holds the very values whose bytes were taken.
  if (const json::Value* p = tree->Find("payload")) e.tree = *p;
  // A "signature" that is present but is not a string is refused here.
  if (!json::ReadOptionalText(tree->Find("signature"), e.signature)) {
    return base::Fail(base::Code::kInvalid, "json: \"signature\" must be a string");
  }
  return e;
}

base::Result<base::PublicKey> PublicKey(std::string_view pem) {
  auto block = base::DecodePEM(pem);
  // block->end is the offset just past the PEM block: trailing spaces or newlines pass, any other
  // trailing text fails with kErrKeyPEM.
  if (!block || block->type != "PUBLIC KEY" || !base::TrimSpace(pem.substr(block->end)).empty()) {
    return base::Fail(base::Code::kInvalid, kErrKeyPEM);
  }
  auto key = base::ParsePublicKey(block->bytes);
  if (!key) return key;
  // Any non-RSA key, or an RSA key of 1024 bits, fails here; 2048 bits (kMinKeyBits) is the
  // smallest that passes.
  if (key->Algorithm() != base::KeyAlgorithm::kRSA || key->Bits() < kMinKeyBits) {
    return base::Fail(base::Code::kInvalid, kErrKeyStrength);
  }
  return key;
}

base::Result<std::string> Fingerprint(std::string_view pem) {
  auto key = PublicKey(pem);
  if (!key) return std::unexpected(std::move(key.error()));
  // The digest covers the DER key, so two PEM texts of the same key with different leading text
  // give one fingerprint; 32 digest bytes become 43 unpadded base64 characters.
  const auto digest = base::Sha256(key->DER());
  return "SHA256:" + base::Base64RawEncode(std::string_view(
                         reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool VerifyPayload(const base::PublicKey& key, std::string_view payload,
                   std::string_view signature) {
  auto raw = base::Base64Decode(signature);
  // Undecodable base64 yields false, the same answer as a signature that does not verify.
  return raw && base::VerifyRSASHA256(key, payload, *raw);
}

}  // namespace updates
