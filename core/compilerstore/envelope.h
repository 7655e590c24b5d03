// Verification of a signed recipe envelope before its recipe is used.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/compilerstore/records.h"

namespace compilerstore {

inline constexpr char kErrSigningKey[] = "compiler signing key required";
inline constexpr char kErrSignature[] = "compiler component signature invalid";
inline constexpr char kErrOtherCompiler[] = "compiler component recipe differs from project lock";

// Bounds of an envelope and of the signer's PEM text.
inline constexpr size_t kEnvelopeBound = 8 << 20;
inline constexpr size_t kSigningKeyPEMBound = 32768;

// The recipe of `envelope`, once proved: the envelope decodes strictly; `public_pem` is one
// "PUBLIC KEY" block (text may precede it, only white space follow it) of an Ed25519 key; the
// envelope names that key by the first 24 characters of the digest of `public_pem` byte for byte;
// the pure Ed25519 signature covers the recipe bytes, which are checked before they are decoded;
// and the recipe is the one of compiler `expected_digest`.
base::Result<Recipe> VerifyEnvelope(std::string_view envelope, std::string_view public_pem,
                                    std::string_view expected_digest);

}  // namespace compilerstore
