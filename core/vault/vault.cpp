#include "core/vault/vault.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "core/base/aead.h"
#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/timefmt.h"
#include "core/json/parse.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "core/platform/atomic_root.h"
#include "core/platform/owner_lock.h"
#include "core/platform/record.h"

namespace vault {
namespace {

constexpr size_t kMaxNameBytes = 200;
// IDs longer than this are cut in messages (a bad file may hold anything there).
constexpr size_t kMaxShownID = 120;

bool OneOf(std::string_view s, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}
bool KnownType(std::string_view t) {
  return IsUserCredentialType(t) || OneOf(t, kInternalKeyTypes);
}

// Names the record in a message without showing anything of its content.
base::Error AboutRecord(base::Error e, std::string_view id) {
  std::string shown(id.substr(0, kMaxShownID));
  if (id.size() > kMaxShownID) shown += "...";
  std::string prefix = "Ostrel vault record ";
  json::AppendQuoted(prefix, shown);
  return base::Wrap(std::move(e), prefix);
}

base::Error Plain(std::string_view message) { return base::Error{std::string(message), 0, {}}; }

// The buffers that opening records needs, kept from one record to the next: a pass over the
// whole vault then allocates nothing per record. The plaintext is wiped after each use.
struct OpenBuffers {
  std::string nonce, tag, ciphertext, plain;
  ~OpenBuffers() { base::Wipe(plain); }
};

// Opens one record into `b.plain` with a cipher keyed with the machine key; the caller wipes it.
base::Status OpenPlain(base::AESGCM& gcm, const vaultRecord& r, OpenBuffers& b) {
  b.nonce.clear();
  b.tag.clear();
  b.ciphertext.clear();
  if (!base::Base64DecodeAppend(r.nonce(), b.nonce) || b.nonce.size() != base::kGCMNonceSize) {
    return base::Fail(kErrVaultNonce);
  }
  if (!base::Base64DecodeAppend(r.tag(), b.tag) || b.tag.size() != base::kGCMTagSize) {
    return base::Fail(kErrVaultTag);
  }
  // The encoded text alone tells a ciphertext that is too long.
  if (r.ciphertext().size() / 4 * 3 > kVaultMaxPayload + 2) return base::Fail(kErrVaultCiphertext);
  if (!base::Base64DecodeAppend(r.ciphertext(), b.ciphertext) ||
      b.ciphertext.size() > kVaultMaxPayload) {
    return base::Fail(kErrVaultCiphertext);
  }
  if (!gcm.OpenTo(b.nonce, b.ciphertext, b.tag, b.plain)) return base::Fail(kErrVaultAuth);
  return {};
}

// Opens one record and reads its payload.
base::Result<json::Value> OpenRecord(base::AESGCM& gcm, const vaultRecord& r) {
  OpenBuffers b;
  if (auto s = OpenPlain(gcm, r, b); !s) return std::unexpected(std::move(s.error()));
  auto value = json::Parse(b.plain);
  base::Wipe(b.plain);
  if (!value || !value->IsObject()) return base::Fail(kErrVaultPayload);
  return value;
}

// Opens one record and checks that its payload is an object, without keeping anything.
base::Status CheckRecord(base::AESGCM& gcm, const vaultRecord& r, OpenBuffers& b) {
  if (auto s = OpenPlain(gcm, r, b); !s) return s;
  auto type = json::Check(b.plain);
  base::Wipe(b.plain);
  if (!type || *type != json::Type::kObject) return base::Fail(kErrVaultPayload);
  return {};
}

// The field of a stored record that a member names, or kFields for a member that is ignored.
vaultRecord::Field FieldOf(std::string_view key) {
  // Comparisons of a known size, which the compiler makes in place: this runs for every member.
  auto is = [key]<size_t N>(const char(&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
  };
  if (is("name")) return vaultRecord::kName;
  if (is("type")) return vaultRecord::kType;
  if (is("createdAt")) return vaultRecord::kCreatedAt;
  if (is("nonce")) return vaultRecord::kNonce;
  if (is("tag")) return vaultRecord::kTag;
  if (is("ciphertext")) return vaultRecord::kCiphertext;
  return vaultRecord::kFields;
}

// Where the record `id` is, or would go, in a table.
size_t PositionOf(const VaultTable& table, std::string_view id) {
  auto it = std::lower_bound(table.begin(), table.end(), id,
                             [](const vaultRecord& r, std::string_view id) { return r.id() < id; });
  return static_cast<size_t>(it - table.begin());
}

// The record `id` of a table, or nullptr.
const vaultRecord* Find(const VaultTable& table, std::string_view id) {
  const size_t at = PositionOf(table, id);
  return at < table.size() && table[at].id() == id ? &table[at] : nullptr;
}

// Reads "vault.json" straight into the table, token by token: one object of records, each an
// object of texts (null for a record or a field reads as empty; unknown members are skipped);
// anything else, or more than the maximum of records, is no vault. A repeated ID keeps its last
// record.
base::Result<VaultTable> DecodeTable(const std::string& bytes) {
  VaultTable table;
  // The stored file lists IDs in order, so each record goes at the end; a file that does not
  // (written by hand) has its records sorted and its repeats replaced through a map.
  std::map<std::string, vaultRecord, std::less<>> unordered;
  auto add = [&](vaultRecord&& r) {
    if (unordered.empty() && (table.empty() || table.back().id() < r.id())) {
      table.push_back(std::move(r));
      return;
    }
    for (vaultRecord& t : table) unordered.emplace(t.id(), std::move(t));
    table.clear();
    unordered.insert_or_assign(std::string(r.id()), std::move(r));
  };
  size_t depth = 0;  // containers open around the next token
  size_t skip = 0;   // containers open inside an ignored member
  vaultRecord record;
  size_t last_bytes = 0;  // a record is likely as large as the one before
  vaultRecord::Field field = vaultRecord::kFields;
  auto invalid = [] { return base::Fail(kErrVaultInvalid); };
  auto s = json::WalkInPlace(bytes, [&](const json::Token& t) -> base::Status {
    using K = json::TokenKind;
    const bool opens = t.kind == K::kBeginObject || t.kind == K::kBeginArray;
    const bool closes = t.kind == K::kEndObject || t.kind == K::kEndArray;
    if (skip > 0) {
      skip += opens ? 1 : 0;
      skip -= closes ? 1 : 0;
      return {};
    }
    if (depth == 0) {
      if (t.kind != K::kBeginObject) return invalid();
      depth = 1;
      return {};
    }
    if (depth == 1) {
      switch (t.kind) {
        case K::kKey:
          record = vaultRecord();
          record.Reserve(last_bytes);
          record.Set(vaultRecord::kID, t.text);
          return {};
        case K::kBeginObject:
          field = vaultRecord::kFields;
          depth = 2;
          return {};
        case K::kNull:
          add(std::move(record));
          return {};
        case K::kEndObject:
          depth = 0;
          return {};
        default:
          return invalid();
      }
    }
    // Inside a record.
    switch (t.kind) {
      case K::kKey:
        field = FieldOf(t.text);
        return {};
      case K::kEndObject:
        last_bytes = record.Bytes();
        add(std::move(record));
        depth = 1;
        return {};
      case K::kString:
        if (field != vaultRecord::kFields) record.Set(field, t.text);
        return {};
      case K::kNull:
        return {};
      default:
        if (field != vaultRecord::kFields) return invalid();
        if (opens) skip = 1;
        return {};
    }
  });
  for (auto& [id, r] : unordered) table.push_back(std::move(r));
  if (!s || table.size() > kVaultMaxRecords) return invalid();
  return table;
}

// The stored form: compact, records by ID in byte order, fields in their stored order.
base::Result<std::string> EncodeTable(const VaultTable& table) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const vaultRecord& r : table) {
    w.Key(r.id());
    w.BeginObject();
    w.Field("name", r.name());
    w.Field("type", r.type());
    w.Field("createdAt", r.createdAt());
    w.Field("nonce", r.nonce());
    w.Field("tag", r.tag());
    w.Field("ciphertext", r.ciphertext());
    w.EndObject();
  }
  w.EndObject();
  if (auto s = w.Finish(); !s) return std::unexpected(s.error());
  return out;
}

// The machine key of a vault that has never stored a record, created once and whole: a crash
// leaves no key (and the next start makes one) or this one, never an empty or partial key.
base::Status CreateKey(const platform::Root& root, std::array<uint8_t, kVaultKeySize>& key) {
  base::RandomBytes(key);
  return platform::CreateRoot(
      root, kVaultKeyFile, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

base::Status LoadKey(const platform::Root& root, std::array<uint8_t, kVaultKeySize>& key) {
  auto bytes = platform::privateRecord(root, kVaultKeyFile, kVaultKeySize,
                                       platform::RecordAccess::kOwnerOnly);
  if (bytes) {
    if (bytes->size() != kVaultKeySize) {
      base::Wipe(*bytes);
      return base::Fail(kErrVaultKeySize);
    }
    std::copy(bytes->begin(), bytes->end(), key.begin());
    base::Wipe(*bytes);
    return {};
  }
  if (bytes.error().sys != ENOENT) return std::unexpected(std::move(bytes.error()));
  auto records = root.Stat(kVaultFile, false);
  if (records || records.error().sys != ENOENT) return base::Fail(kErrVaultKeyMissing);
  return CreateKey(root, key);
}

}  // namespace

bool IsUserCredentialType(std::string_view type) { return OneOf(type, kUserCredentialTypes); }

vaultRecord::vaultRecord(const std::array<std::string_view, kFields>& texts) {
  size_t size = 0;
  for (std::string_view t : texts) size += t.size();
  texts_.reserve(size);
  for (size_t i = 0; i < kFields; ++i) Set(static_cast<Field>(i), texts[i]);
}

void vaultRecord::Set(Field f, std::string_view text) {
  begin_[f] = static_cast<uint32_t>(texts_.size());
  size_[f] = static_cast<uint32_t>(text.size());
  texts_ += text;
}

void CredentialInfo::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("id", id);
  w.Field("name", name);
  w.Field("type", type);
  w.Field("createdAt", createdAt);
  w.EndObject();
}

base::Result<std::unique_ptr<ostrelVault>> openOstrelVault(const std::string& folder) {
  auto store =
      platform::OpenOwnedStore(folder, platform::StoreLock::kVault, kErrVaultPath, kErrVaultLink);
  if (!store) return std::unexpected(std::move(store.error()));
  std::unique_ptr<ostrelVault> v(new ostrelVault(std::move(*store)));
  // From here on a failure closes what was opened, when `v` goes away.
  if (auto s = LoadKey(v->store_.root, v->key_); !s) return std::unexpected(std::move(s.error()));
  // Read with room for the JSON reader to look ahead, so that it needs no copy of the file.
  auto bytes = platform::privateRecord(v->store_.root, kVaultFile, kVaultFileLimit,
                                       platform::RecordAccess::kAny, json::kReadAhead);
  if (!bytes && bytes.error().sys != ENOENT) return std::unexpected(std::move(bytes.error()));
  if (bytes) {
    auto table = DecodeTable(*bytes);
    if (!table) return std::unexpected(std::move(table.error()));
    v->records_ = std::move(*table);
  }
  base::AESGCM gcm(v->key_);
  OpenBuffers buffers;
  for (const vaultRecord& r : v->records_) {
    if (!base::IsIdentifier(r.id()) || r.name().empty() || !KnownType(r.type())) {
      return std::unexpected(AboutRecord(Plain(kErrVaultRecord), r.id()));
    }
    if (auto s = CheckRecord(gcm, r, buffers); !s)
      return std::unexpected(AboutRecord(std::move(s.error()), r.id()));
  }
  return v;
}

ostrelVault::~ostrelVault() { (void)close(); }

base::Status ostrelVault::close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  records_.clear();
  OPENSSL_cleanse(key_.data(), key_.size());
  return store_.Close();
}

base::Result<json::Value> ostrelVault::decrypt(const vaultRecord& record) const {
  base::AESGCM gcm(key_);
  return OpenRecord(gcm, record);
}

base::Result<json::Value> ostrelVault::get(std::string_view id, std::string_view type) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(kErrVaultClosed);
  const vaultRecord* r = Find(records_, id);
  if (r == nullptr || r->type() != type) {
    return base::Fail(base::Code::kNotFound, kErrCredentialNotFound);
  }
  auto value = decrypt(*r);
  if (!value) return std::unexpected(AboutRecord(std::move(value.error()), id));
  return value;
}

base::Result<json::Value> ostrelVault::signingRecord() {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(kErrVaultClosed);
  const vaultRecord* found = nullptr;
  for (const vaultRecord& r : records_) {
    if (r.type() != "signing") continue;
    if (found != nullptr) return base::Fail(base::Code::kConflict, kErrMultipleSigners);
    found = &r;
  }
  if (found == nullptr) return base::Fail(base::Code::kNotFound, kErrNoSigner);
  auto value = decrypt(*found);
  if (!value) return std::unexpected(AboutRecord(std::move(value.error()), found->id()));
  return value;
}

std::vector<CredentialInfo> ostrelVault::list() {
  std::vector<CredentialInfo> out;
  {
    std::lock_guard lock(mu_);
    for (const vaultRecord& r : records_) {
      if (IsUserCredentialType(r.type())) {
        out.push_back({std::string(r.id()), std::string(r.name()), std::string(r.type()),
                       std::string(r.createdAt())});
      }
    }
  }
  base::SortByTimeText(
      out, [](const CredentialInfo& c) -> std::string_view { return c.createdAt; },
      [](const CredentialInfo& c) -> std::string_view { return c.id; }, false);
  return out;
}

base::Status ostrelVault::write(const VaultTable& table) {
  auto bytes = EncodeTable(table);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A vault the next start could not open would lock every credential away.
  if (bytes->size() > static_cast<size_t>(kVaultFileLimit)) {
    return base::Fail(base::Code::kConflict, kErrVaultTooLarge);
  }
  auto written = platform::atomicRoot(store_.root, kVaultFile, *bytes);
  // The OS's reason (a missing folder, a full disk) must not read as a refusal of the record.
  if (!written) written.error().code = base::Code::kUnavailable;
  return written;
}

base::Result<CredentialInfo> ostrelVault::put(std::string_view name, std::string_view type,
                                              const json::Value& value) {
  if (base::TrimSpace(name).empty() || name.size() > kMaxNameBytes ||
      name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos ||
      !IsUserCredentialType(type) || !value.IsObject()) {
    return base::Fail(base::Code::kInvalid, kErrInvalidCredential);
  }
  auto payload = json::Write(value, json::kCompact);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->size() > kVaultMaxPayload) {
    base::Wipe(*payload);
    return base::Fail(base::Code::kLimit, kErrCredentialTooLarge);
  }

  std::lock_guard lock(mu_);
  if (closed_) {
    base::Wipe(*payload);
    return base::Fail(kErrVaultClosed);
  }
  if (records_.size() >= kVaultMaxRecords) {
    base::Wipe(*payload);
    return base::Fail(base::Code::kConflict, kErrVaultFull);
  }
  std::string nonce = base::RandomBytes(base::kGCMNonceSize), ciphertext, tag;
  base::Status sealed = base::AESGCM(key_).Seal(nonce, *payload, ciphertext, tag);
  base::Wipe(*payload);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  std::string id;
  do {
    id = base::NewUUID();
  } while (Find(records_, id) != nullptr);
  CredentialInfo info{id, std::string(name), std::string(type),
                      base::FormatRFC3339(std::chrono::system_clock::now())};
  auto table = records_;
  table.insert(table.begin() + static_cast<ptrdiff_t>(PositionOf(table, id)),
               vaultRecord({id, info.name, info.type, info.createdAt, base::Base64Encode(nonce),
                            base::Base64Encode(tag), base::Base64Encode(ciphertext)}));
  if (auto s = write(table); !s) return std::unexpected(std::move(s.error()));
  records_ = std::move(table);
  return info;
}

base::Status ostrelVault::remove(std::string_view id) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(kErrVaultClosed);
  const vaultRecord* r = Find(records_, id);
  if (r == nullptr || !IsUserCredentialType(r->type())) {
    return base::Fail(base::Code::kNotFound, kErrCredentialNotFound);
  }
  auto table = records_;
  table.erase(table.begin() + (r - records_.data()));
  if (auto s = write(table); !s) return s;
  records_ = std::move(table);
  return {};
}

}  // namespace vault
