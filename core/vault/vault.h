// The credential vault: credentials (OPC UA, MySQL, SSH) and the server's internal keys, sealed
// with AES-256-GCM under a machine key that lives beside them in a private folder. Vaults written
// earlier open as they are: the key is never made anew for an existing vault. Refusals carry a
// base::Code; a failure to store the file is kUnavailable, whatever the OS said.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/owner_lock.h"

namespace vault {

inline constexpr char kVaultKeyFile[] = "machine.key";
inline constexpr char kVaultFile[] = "vault.json";
inline constexpr size_t kVaultKeySize = 32;
inline constexpr size_t kVaultMaxRecords = 10000;
inline constexpr size_t kVaultMaxPayload = 1 << 20;
inline constexpr int64_t kVaultFileLimit = 16 << 20;

// The record types; only the user types go through the credential routes.
inline constexpr std::string_view kUserCredentialTypes[] = {"ssh", "mysql", "opcua"};
inline constexpr std::string_view kInternalKeyTypes[] = {"signing", "recovery"};
// True when `type` is one of kUserCredentialTypes.
bool IsUserCredentialType(std::string_view type);

inline constexpr char kErrVaultPath[] = "absolute private Ostrel vault required";
inline constexpr char kErrVaultLink[] = "Ostrel vault cannot be a link";
inline constexpr char kErrVaultKeySize[] = "invalid Ostrel vault key; never rotate implicitly";
inline constexpr char kErrVaultKeyMissing[] =
    "existing vault has no machine key; never regenerate implicitly";
inline constexpr char kErrVaultInvalid[] = "invalid Ostrel vault";
inline constexpr char kErrVaultRecord[] = "invalid Ostrel vault record";
inline constexpr char kErrVaultNonce[] = "invalid Ostrel vault nonce";
inline constexpr char kErrVaultTag[] = "invalid Ostrel vault tag";
inline constexpr char kErrVaultCiphertext[] = "invalid Ostrel vault ciphertext";
inline constexpr char kErrVaultAuth[] = "Ostrel vault authentication failed";
inline constexpr char kErrVaultPayload[] = "invalid Ostrel vault payload";
inline constexpr char kErrVaultClosed[] = "file already closed";
// Refusals of get, put and remove, each with its kind.
inline constexpr char kErrCredentialNotFound[] = "credential not found";  // kNotFound
inline constexpr char kErrInvalidCredential[] = "invalid credential";     // kInvalid
inline constexpr char kErrCredentialTooLarge[] = "credential too large";  // kLimit
inline constexpr char kErrVaultFull[] = "Ostrel vault full";              // kConflict
// Refusals of signingRecord.
inline constexpr char kErrMultipleSigners[] =
    "multiple vault signers require explicit operator selection";  // kConflict
inline constexpr char kErrNoSigner[] =
    "existing vault signer missing; no new key was generated";  // kNotFound
// kConflict: the table would no longer open within kVaultFileLimit.
inline constexpr char kErrVaultTooLarge[] = "Ostrel vault would exceed its size bound";

// One sealed record as "vault.json" stores it: its ID (its key in the file) and its texts, kept
// together in one buffer (a full vault opens with one allocation per record).
class vaultRecord {
 public:
  // The ID, then the stored fields in their stored order.
  enum Field { kID, kName, kType, kCreatedAt, kNonce, kTag, kCiphertext, kFields };

  vaultRecord() = default;
  // The record of these texts, in field order.
  explicit vaultRecord(const std::array<std::string_view, kFields>& texts);

  // Sets one field; its earlier text stays in the buffer, unused.
  void Set(Field f, std::string_view text);
  // Makes room for this many bytes of texts in all.
  void Reserve(size_t bytes) { texts_.reserve(bytes); }
  // The bytes of texts held.
  size_t Bytes() const { return texts_.size(); }

  std::string_view text(Field f) const {
    return std::string_view(texts_).substr(begin_[f], size_[f]);
  }
  std::string_view id() const { return text(kID); }
  std::string_view name() const { return text(kName); }
  std::string_view type() const { return text(kType); }
  // RFC 3339, UTC.
  std::string_view createdAt() const { return text(kCreatedAt); }
  // Base64 of 12 bytes.
  std::string_view nonce() const { return text(kNonce); }
  // Base64 of 16 bytes.
  std::string_view tag() const { return text(kTag); }
  // Base64, without the tag.
  std::string_view ciphertext() const { return text(kCiphertext); }

 private:
  std::string texts_;
  std::array<uint32_t, kFields> begin_{}, size_{};
};

// The sealed records, one per ID, by ID in byte order.
using VaultTable = std::vector<vaultRecord>;

// What lists and answers show of a record: never its content.
struct CredentialInfo {
  std::string id, name, type, createdAt;
  // Writes {"id", "name", "type", "createdAt"}, in that order.
  void Write(json::Writer& w) const;
};

class ostrelVault {
 public:
  ~ostrelVault();
  ostrelVault(const ostrelVault&) = delete;
  ostrelVault& operator=(const ostrelVault&) = delete;

  // A fresh decrypted copy of the record `id` when its type is `type`; else kNotFound.
  base::Result<json::Value> get(std::string_view id, std::string_view type);
  // A fresh decrypted copy of the one record of type "signing": kConflict when there are several
  // (none is opened), kNotFound when there is none.
  base::Result<json::Value> signingRecord();
  // The user credentials, oldest first (times compared as times, unreadable ones first), then by
  // ID.
  std::vector<CredentialInfo> list();
  // Seals and stores a new user credential: kInvalid for a bad name, type or value, kLimit for a
  // value too large, kConflict when the vault is full (kErrVaultFull by records,
  // kErrVaultTooLarge by the size of the file it would write).
  base::Result<CredentialInfo> put(std::string_view name, std::string_view type,
                                   const json::Value& value);
  // Removes a user credential; kNotFound when there is none of that ID.
  base::Status remove(std::string_view id);
  // Releases the owner lock and the folder; later calls of get, put and remove fail.
  base::Status close();

 private:
  friend base::Result<std::unique_ptr<ostrelVault>> openOstrelVault(const std::string& folder);
  explicit ostrelVault(platform::OwnedStore store) : store_(std::move(store)) {}
  base::Status write(const VaultTable& table);
  // Opens one sealed record; the caller holds `mu_` (the key is wiped on close).
  base::Result<json::Value> decrypt(const vaultRecord& record) const;

  platform::OwnedStore store_;  // the folder and its owner lock
  mutable std::mutex mu_;
  std::array<uint8_t, kVaultKeySize> key_{};
  VaultTable records_;
  bool closed_ = false;
};

// Opens (or creates) the vault in the private folder `folder`, an absolute clean path, and claims
// it. Every record must open; the first that does not stops it.
base::Result<std::unique_ptr<ostrelVault>> openOstrelVault(const std::string& folder);

}  // namespace vault
