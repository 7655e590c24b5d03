// PEM texts and DER keys from outside (release keys, compiler signing keys, trusted Manager
// signers): a block found lies within the text and is found again from its BEGIN line, a block
// written reads back, a key read writes back as DER that reads as the same key, and a release key
// and its fingerprint are given together. The input is read as PEM text and as DER.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/forms.h"
#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/updates/envelope.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

void CheckKey(std::string_view der, std::string_view message) {
  auto key = base::ParsePublicKey(der);
  if (!key) return;
  const std::string again = key->DER();
  Require(!again.empty(), "a key read writes as DER");
  auto reread = base::ParsePublicKey(again);
  Require(reread && reread->DER() == again && reread->Algorithm() == key->Algorithm() &&
              reread->Bits() == key->Bits(),
          "a key's DER reads as the same key");
  // No key signs the input with itself as signature.
  Require(!base::VerifyEd25519(*key, message, der), "no Ed25519 signature by chance");
  Require(!base::VerifyRSASHA256(*key, message, der), "no RSA signature by chance");
}

void CheckPrivate(std::string_view der) {
  auto info = base::ParsePKCS8(der);
  if (!info || info->algorithm != base::KeyAlgorithm::kEd25519) return;
  Require(info->ed25519.size() == base::kEd25519KeySize, "an Ed25519 key has 64 bytes");
  auto seeded = base::Ed25519FromSeed(info->ed25519.substr(0, base::kEd25519SeedSize));
  Require(seeded && *seeded == info->ed25519, "an Ed25519 key is its seed's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (std::optional<base::PEMBlock> block = base::DecodePEM(text)) {
    Require(block->begin < block->end && block->end <= text.size(), "a block lies in the text");
    Require(text.substr(block->begin).starts_with("-----BEGIN " + block->type + "-----"),
            "a block starts at its BEGIN line");
    auto from_begin = base::DecodePEM(text.substr(block->begin));
    Require(from_begin && from_begin->begin == 0 && from_begin->end == block->end - block->begin &&
                from_begin->type == block->type && from_begin->bytes == block->bytes,
            "a block is found again from its BEGIN line");
    // A colon in the type would make an empty block's END line read as a header.
    if (block->type.find(':') == std::string::npos) {
      const std::string written = base::EncodePEM(block->type, block->bytes);
      auto back = base::DecodePEM(written);
      Require(back && back->type == block->type && back->bytes == block->bytes &&
                  back->headers.empty() && back->begin == 0 && back->end == written.size(),
              "a block written reads back");
    }
    CheckKey(block->bytes, text);
    CheckPrivate(block->bytes);
  }
  CheckKey(text, "message");
  CheckPrivate(text);

  auto release = updates::PublicKey(text);
  auto fingerprint = updates::Fingerprint(text);
  Require(release.has_value() == fingerprint.has_value(), "a release key has a fingerprint");
  if (release) {
    Require(
        release->Algorithm() == base::KeyAlgorithm::kRSA && release->Bits() >= updates::kMinKeyBits,
        "a release key is RSA of 2048 bits or more");
    Require(base::IsKeyFingerprint(*fingerprint), "a fingerprint has its form");
  }
  return 0;
}
