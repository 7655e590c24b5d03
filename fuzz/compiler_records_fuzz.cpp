// Compiler records from outside (component inventories and records, recipes, signed recipe
// envelopes, toolchain descriptors): strict decoding ends with a verdict within its bound, a
// decoded record's canonical bytes decode to the same record, and a recipe signed with a known
// key is taken exactly when it decodes and passes its rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/spki.h"
#include "core/compilerstore/compatibility.h"
#include "core/compilerstore/envelope.h"
#include "core/compilerstore/records.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("formatVersion", "kind", "digest", "compiler", "id", "version", "target",
                     "protocolVersion", "toolchainSha256", "components", "archiveSha256", "bytes",
                     "expandedBytes", "files", "group", "name", "sha256", "executable", "manifest",
                     "signature", "signingKeyId", "metadata", "vorn-toolchain-components", "driver",
                     "platforms", "minimumConnectorVersion", "requiredCapabilities", "linux-amd64",
                     "windows-amd64", "source/a", "toolchain.json")

using fuzzsupport::Require;

namespace {

// Decodes `bytes` as T within its size and one byte less; a record decoded is canonical again.
template <class T>
void RoundTrip(std::string_view bytes) {
  T first;
  auto s = compilerstore::decode(bytes, first, bytes.size());
  if (!bytes.empty()) {
    T tight;
    auto t = compilerstore::decode(bytes, tight, bytes.size() - 1);
    Require(!t && t.error().message == compilerstore::kErrBoundedRecord, "the bound holds");
  }
  if (!s) return;
  const std::string canonical = compilerstore::Encode(first);
  T second;
  Require(compilerstore::decode(canonical, second, canonical.size()).has_value(),
          "canonical bytes decode");
  Require(compilerstore::Encode(second) == canonical, "canonical bytes are a fixed point");
}

struct Signer {
  std::string key;
  std::string pem;
};

const Signer& TheSigner() {
  static const Signer* signer = [] {
    auto key = base::Ed25519FromSeed(std::string(32, '\x07'));
    Require(key.has_value(), "a signing key");
    return new Signer{*key, base::Ed25519PublicPEM(key->substr(32))};
  }();
  return *signer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip<compilerstore::File>(bytes);
  RoundTrip<compilerstore::ComponentManifest>(bytes);
  RoundTrip<compilerstore::Component>(bytes);
  RoundTrip<compilerstore::Recipe>(bytes);
  RoundTrip<compilerstore::Envelope>(bytes);

  // The bytes as an envelope, as a server receives one.
  const Signer& signer = TheSigner();
  (void)compilerstore::VerifyEnvelope(bytes, signer.pem, "");

  // The bytes as a recipe, signed: taken exactly when they parse as a valid recipe.
  auto recipe = compilerstore::ParseRecipe(bytes);
  auto signature = base::SignEd25519(signer.key, bytes);
  Require(signature.has_value(), "signing works");
  const std::string envelope = compilerstore::Encode(
      compilerstore::Envelope{std::string(bytes), *signature, compilerstore::KeyId(signer.pem)});
  const std::string digest = recipe ? recipe->digest : "";
  auto verified = compilerstore::VerifyEnvelope(envelope, signer.pem, digest);
  Require(verified.has_value() == recipe.has_value(), "a signed recipe is taken when valid");
  if (verified) Require(compilerstore::Encode(*verified) == compilerstore::Encode(*recipe), "same");

  // The bytes as a toolchain descriptor.
  if (auto tree = json::Parse(bytes)) {
    compilerstore::Compiler identity;
    (void)compilerstore::readIdentity(*tree, identity);
  }
  for (std::string_view host : {"", "linux-amd64", "windows-amd64"}) {
    auto verdict = compilerstore::CompilerHostCompatibility(bytes, host);
    Require(!verdict.supported || !verdict.platforms.empty(), "a supported host has platforms");
    (void)compilerstore::CompilerConnectorCompatibility(bytes, host, "0.42.29",
                                                        {"windows-qualified-compiler-host-v1"});
  }
  return 0;
}
