/*
 * Builds vault folders for tests. VaultKey derives a fixed key, SealRecord encrypts one payload
 * with AES-256-GCM and wraps it in JSON, and WriteVault writes the key file and a JSON object
 * mapping each id to its sealed record.
 */
#include "tests/support/vault_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/base/base64.h"
#include "core/json/write.h"

namespace testsupport {
namespace {

void WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  // The mode given to open applies only to a new file and is cut by the umask, so fchmod sets it
  // exactly; any failure, a short write included, aborts.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
      ::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace

std::string VaultKey(char seed) {
  std::string key(32, '\0');
  // Consecutive byte values from the seed: 'a' gives 'a', 'b', 'c' and so on, for 32 bytes.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(seed + i);
  return key;
}

std::string SealRecord(const std::string& key, const SealedRecord& r) {
  unsigned char nonce[12], tag[16];
  RAND_bytes(nonce, sizeof nonce);
  // GCM adds no padding, so the ciphertext has the payload's length and the final call adds no
  // bytes.
  std::string ct(r.payload.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &n,
                    reinterpret_cast<const unsigned char*>(r.payload.data()),
                    static_cast<int>(r.payload.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + n, &tail);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
  EVP_CIPHER_CTX_free(ctx);
  return "{\"name\":\"" + r.name + "\",\"type\":\"" + r.type + "\",\"createdAt\":\"" + r.createdAt +
         "\",\"nonce\":\"" +
         base::Base64Encode(std::string_view(reinterpret_cast<char*>(nonce), sizeof nonce)) +
         "\",\"tag\":\"" +
         base::Base64Encode(std::string_view(reinterpret_cast<char*>(tag), sizeof tag)) +
         "\",\"ciphertext\":\"" + base::Base64Encode(ct) + "\"}";
}

void WriteVault(const std::string& dir, const std::string& key,
                const std::vector<SealedRecord>& records) {
  // Only the last folder of dir is then set to 0700; any parents it creates keep their default
  // modes.
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  WriteFile(dir + "/machine.key", key, 0600);
  if (records.empty()) return;
  std::string text = "{";
  for (const SealedRecord& r : records) {
    // text is just "{" before the first entry, so commas go only between entries: ids a and b give
    // {"a":{...},"b":{...}}.
    if (text.size() > 1) text += ",";
    json::AppendQuoted(text, r.id);
    text += ':';
    text += SealRecord(key, r);
  }
  text += "}";
  WriteFile(dir + "/vault.json", text, 0600);
}

}  // namespace testsupport
