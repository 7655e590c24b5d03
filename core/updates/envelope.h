// The signed envelope of everything taken from a release feed: {"payload": <record>,
// "signature": "<base64>"}, an RSA PKCS#1 v1.5 signature with SHA-256 over the payload's bytes
// exactly as they stand in the text. Release public keys and their fingerprints.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/spki.h"
#include "core/json/value.h"

namespace updates {

inline constexpr char kErrKeyPEM[] = "release public key PEM required";
inline constexpr char kErrKeyStrength[] = "RSA release key of at least 2048 bits required";
inline constexpr char kErrRepeatedMember[] = "signed envelope repeats \"payload\" or \"signature\"";

// The smallest modulus of a release key, and the floor of the readers that ask for more.
inline constexpr int kMinKeyBits = 2048;
inline constexpr int kStrongKeyBits = 3072;

struct Envelope {
  std::string payload;    // the exact bytes of the "payload" value; empty when absent
  std::string signature;  // the "signature" text, still base64
  json::Value tree;       // the payload as parsed with the envelope (null when absent), to be
                          // used only once the signature is proved
};

// The envelope of `data`: one JSON object, checked whole; other members are ignored (refused
// with "json: unknown field" when `strict`), and "payload" or "signature" twice is refused, so
// the bytes verified are the bytes decoded.
base::Result<Envelope> ParseEnvelope(std::string_view data, bool strict = false);

// The RSA key of a PEM text: one "PUBLIC KEY" block (text may precede it, only white space follow
// it) of at least 2048 bits.
base::Result<base::PublicKey> PublicKey(std::string_view pem);
// "SHA256:" and the unpadded base64 of the SHA-256 of the key's DER SubjectPublicKeyInfo.
base::Result<std::string> Fingerprint(std::string_view pem);

// True when the base64 `signature` verifies over `payload` with `key`.
bool VerifyPayload(const base::PublicKey& key, std::string_view payload,
                   std::string_view signature);

}  // namespace updates
