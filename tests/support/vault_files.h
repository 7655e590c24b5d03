// Vault folders as an earlier program left them: records sealed with OpenSSL directly (not with
// the server's code), stored in their fixed form, beside a raw 32-byte machine key.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct SealedRecord {
  std::string id, name, type, createdAt;
  std::string payload;  // the plaintext: a credential's JSON text
};

// 32 bytes of key made from `seed`.
std::string VaultKey(char seed = 'k');
// One record's stored JSON text, sealed under `key` with a fresh nonce:
// {"name","type","createdAt","nonce","tag","ciphertext"} in this order.
std::string SealRecord(const std::string& key, const SealedRecord& r);
// Creates `dir` (0700) with "machine.key" (0600) and, when `records` is not empty, "vault.json"
// holding them in the given order.
void WriteVault(const std::string& dir, const std::string& key,
                const std::vector<SealedRecord>& records);

}  // namespace testsupport
