/*
 * Proves a signed recipe envelope in a fixed order: strict decoding, then the PEM's shape and
 * size, an Ed25519 key, the key id, the recipe's size and the signature, all before the recipe is
 * parsed and its digest compared.
 */
#include "core/compilerstore/envelope.h"

#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/base/text.h"

namespace compilerstore {

base::Result<Recipe> VerifyEnvelope(std::string_view envelope, std::string_view public_pem,
                                    std::string_view expected_digest) {
  Envelope e;
  if (auto s = decode(envelope, e, kEnvelopeBound); !s) return std::unexpected(s.error());
  auto block = base::DecodePEM(public_pem);
  if (!block || !base::TrimSpace(public_pem.substr(block->end)).empty() ||
      block->type != "PUBLIC KEY" || public_pem.size() > kSigningKeyPEMBound) {
    return base::Fail(base::Code::kInvalid, kErrSigningKey);
  }
  auto key = base::ParsePublicKey(block->bytes);
  if (!key) return std::unexpected(key.error());
  // Short-circuit order means the signature is verified only after the algorithm, key id and size
  // bound have passed.
  if (key->Algorithm() != base::KeyAlgorithm::kEd25519 || e.signingKeyId != KeyId(public_pem) ||
      e.manifest.size() > kRecipeBound || !base::VerifyEd25519(*key, e.manifest, e.signature)) {
    return base::Fail(base::Code::kInvalid, kErrSignature);
  }
  auto recipe = ParseRecipe(e.manifest);
  if (!recipe) return recipe;
  // A recipe that is validly signed but for another compiler fails with kConflict, not kInvalid.
  if (recipe->digest != expected_digest) {
    return base::Fail(base::Code::kConflict, kErrOtherCompiler);
  }
  return recipe;
}

}  // namespace compilerstore
