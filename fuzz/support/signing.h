// Signing keys made when a fuzz program starts, so that it can sign what the fuzzer made and
// reach the readers that stand behind a signature check.
#pragma once

#include <string>
#include <string_view>

namespace fuzzsupport {

// An RSA-2048 release key: PKCS#1 v1.5 signatures with SHA-256.
class RSASigner {
 public:
  // The key of this process, made on first use.
  static const RSASigner& Get();

  // One "PUBLIC KEY" block.
  const std::string& PublicPEM() const { return pem_; }
  std::string Sign(std::string_view message) const;
  // {"payload":<payload>,"signature":"<base64 of Sign(payload)>"}, `payload` byte-exact.
  std::string Envelope(std::string_view payload) const;

 private:
  RSASigner();
  void* key_;  // OpenSSL's EVP_PKEY, kept for the life of the process
  std::string pem_;
};

}  // namespace fuzzsupport
