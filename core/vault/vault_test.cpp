#include "core/vault/vault.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/forms.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/platform/owner_lock.h"
#include "core/platform/private.h"
#include "core/platform/record.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_files.h"

namespace vault {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::FailsWithErrno;
using testsupport::IsOk;
using testsupport::SealedRecord;

constexpr char kID1[] = "0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11";
constexpr char kID2[] = "1c7e4d7f-5c68-4b2d-8e5f-3a1a7a6b2d22";
constexpr char kSecret[] = "hunter2-secret";

json::Value Object(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v && v->IsObject()) << text;
  return v ? *v : json::Value();
}

// The compact text of a value, as stored.
std::string Compact(const json::Value& v) { return *json::Write(v, json::kCompact); }

void WriteAt(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class VaultTest : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_.Join("vault"); }
  std::unique_ptr<ostrelVault> Open() {
    auto v = openOstrelVault(Dir());
    EXPECT_THAT(v, IsOk());
    return v ? std::move(*v) : nullptr;
  }
  std::string OpenError() {
    auto v = openOstrelVault(Dir());
    EXPECT_FALSE(v);
    return v ? std::string() : v.error().message;
  }

  testsupport::TempDir tmp_;
};

TEST_F(VaultTest, EmptyFolderBecomesAVaultAndRecordsSurviveAReopen) {
  auto v = Open();
  ASSERT_TRUE(v);
  struct stat st;
  ASSERT_EQ(::stat((Dir() + "/machine.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(Dir() + "/vault.json"));
  EXPECT_TRUE(v->list().empty());

  auto put = v->put("Linea 1 <PLC>", "opcua",
                    Object(R"({"username":"op","password":"hunter2-secret","n":1.50})"));
  ASSERT_THAT(put, IsOk());
  EXPECT_TRUE(base::IsUUIDText(put->id));
  EXPECT_EQ(put->name, "Linea 1 <PLC>");
  const std::string stored = tmp_.ReadFile("vault/vault.json");
  EXPECT_EQ(stored.find(kSecret), std::string::npos);
  EXPECT_NE(stored.find("\"name\":\"Linea 1 <PLC>\",\"type\":\"opcua\",\"createdAt\":\""),
            std::string::npos)
      << stored;
  const std::string key = tmp_.ReadFile("vault/machine.key");
  ASSERT_TRUE(v->close());
  EXPECT_FALSE(v->get(put->id, "opcua"));

  v = Open();
  ASSERT_TRUE(v);
  EXPECT_EQ(tmp_.ReadFile("vault/machine.key"), key);
  auto listed = v->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, put->id);
  EXPECT_EQ(listed[0].createdAt, put->createdAt);
  auto value = v->get(put->id, "opcua");
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ(Compact(*value), R"({"n":1.50,"password":"hunter2-secret","username":"op"})");
  auto wrong = v->get(put->id, "mysql");
  ASSERT_THAT(wrong, FailsWithCode(base::Code::kNotFound));
  EXPECT_THAT(wrong, FailsWith(kErrCredentialNotFound));
}

// A start killed in the middle of writing a new key (the file size cap ends it with SIGXFSZ)
// leaves no key behind, so the next start makes one instead of refusing for good.
TEST_F(VaultTest, AStartKilledWhileWritingTheKey) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit cap {};
    ::getrlimit(RLIMIT_FSIZE, &cap);
    cap.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &cap);
    (void)openOstrelVault(Dir());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_FALSE(fs::exists(Dir() + "/machine.key"));
  auto v = Open();
  ASSERT_TRUE(v);
  EXPECT_EQ(tmp_.ReadFile("vault/machine.key").size(), 32u);
}

// A start that died while making the key leaves at most a pending file, which neither blocks a
// new key nor stands in for one; a key in place is kept as it is.
TEST_F(VaultTest, PendingFilesLeftByACrash) {
  fs::create_directories(Dir());
  tmp_.WriteFile("vault/.pending-0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11", "");
  auto v = Open();
  ASSERT_TRUE(v);
  const std::string key = tmp_.ReadFile("vault/machine.key");
  EXPECT_EQ(key.size(), 32u);
  ASSERT_TRUE(v->put("n", "ssh", Object(R"({"k":"v"})")));
  ASSERT_TRUE(v->close());

  // Died after the key was linked but before its pending name was removed.
  tmp_.WriteFile("vault/.pending-1c7e4d7f-5c68-4b2d-8e5f-3a1a7a6b2d22", key);
  v = Open();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->list().size(), 1u);
  EXPECT_EQ(tmp_.ReadFile("vault/machine.key"), key);
  for (const auto& e : fs::directory_iterator(Dir())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "machine.key" || name == "vault.json" || name.starts_with(".")) << name;
  }
}

TEST_F(VaultTest, AVaultWrittenEarlierOpensAsItIs) {
  const std::string key = testsupport::VaultKey();
  const std::string signing = R"({"privateKey":"-----BEGIN PRIVATE KEY-----","publicKey":"p"})";
  testsupport::WriteVault(Dir(), key,
                          {{kID2, "Forno", "mysql", "2026-01-02T08:00:00Z", R"({"password":"x"})"},
                           {kID1, "signer", "signing", "2025-12-01T00:00:00.5Z", signing}});
  const std::string before = tmp_.ReadFile("vault/vault.json");
  auto v = Open();
  ASSERT_TRUE(v);
  // Internal keys open but are not listed.
  auto listed = v->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Forno");
  auto value = v->get(kID1, "signing");
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ(Compact(*value), signing);

  // A new record leaves the stored ones byte for byte, the machine key untouched.
  ASSERT_TRUE(v->put("nuovo", "ssh", Object(R"({"k":"v"})")));
  const std::string after = tmp_.ReadFile("vault/vault.json");
  const std::string first = before.substr(1, before.find("},"));  // the first record
  EXPECT_NE(after.find(first), std::string::npos) << after;
  EXPECT_EQ(tmp_.ReadFile("vault/machine.key"), key);
  EXPECT_FALSE(v->remove(kID1));
}

TEST_F(VaultTest, FindsTheOnlySigningRecord) {
  const std::string key = testsupport::VaultKey();
  const std::string signing = R"({"privateKey":"k","publicKey":"p"})";
  struct Case {
    const char* name;
    std::vector<SealedRecord> records;
    const char* message;  // nullptr: the signing record is found
    base::Code code;
  };
  const Case cases[] = {
      {"one",
       {{kID1, "a", "signing", "2025-12-01T00:00:00Z", signing},
        {kID2, "b", "recovery", "2025-12-01T00:00:00Z", "{}"}},
       nullptr,
       base::Code::kUnknown},
      {"none",
       {{kID2, "b", "mysql", "2025-12-01T00:00:00Z", "{}"}},
       kErrNoSigner,
       base::Code::kNotFound},
      {"two",
       {{kID1, "a", "signing", "2025-12-01T00:00:00Z", signing},
        {kID2, "b", "signing", "2025-12-01T00:00:00Z", signing}},
       kErrMultipleSigners,
       base::Code::kConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    testsupport::WriteVault(Dir(), key, c.records);
    auto v = Open();
    ASSERT_TRUE(v);
    auto found = v->signingRecord();
    if (c.message == nullptr) {
      ASSERT_THAT(found, IsOk());
      EXPECT_EQ(Compact(*found), signing);
    } else {
      EXPECT_THAT(found, FailsWith(c.message));
      EXPECT_THAT(found, FailsWithCode(c.code));
    }
    ASSERT_TRUE(v->close());
  }
}

TEST_F(VaultTest, RefusalsAtOpen) {
  const std::string key = testsupport::VaultKey();
  auto good = [&](std::string id, std::string type = "opcua") {
    return SealedRecord{std::move(id), "n", std::move(type), "2026-01-01T00:00:00Z", "{}"};
  };
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> make;
    std::string error;
  } cases[] = {
      {"records without a key",
       [](const std::string& dir) {
         fs::create_directories(dir);
         WriteAt(dir + "/vault.json", "{}");
       },
       kErrVaultKeyMissing},
      {"short key",
       [&](const std::string& dir) { testsupport::WriteVault(dir, key.substr(1), {}); },
       kErrVaultKeySize},
      {"long key", [&](const std::string& dir) { testsupport::WriteVault(dir, key + "x", {}); },
       platform::kErrBoundedPrivateRecord},
      {"key readable by others",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {});
         ::chmod((dir + "/machine.key").c_str(), 0644);
       },
       std::string(platform::kPrivateOpenAccess)},
      {"key is a folder",
       [&](const std::string& dir) { fs::create_directories(dir + "/machine.key"); },
       platform::kErrBoundedPrivateRecord},
      {"null table",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {});
         WriteAt(dir + "/vault.json", "null");
       },
       kErrVaultInvalid},
      {"trailing data",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {});
         WriteAt(dir + "/vault.json", "{} {}");
       },
       kErrVaultInvalid},
      {"field of the wrong type",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {});
         WriteAt(dir + "/vault.json", R"({"a":{"name":5}})");
       },
       kErrVaultInvalid},
      {"null record",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {});
         WriteAt(dir + "/vault.json", R"({"a":null})");
       },
       "Ostrel vault record \"a\": " + std::string(kErrVaultRecord)},
      {"record not an object",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {});
         WriteAt(dir + "/vault.json", R"({"a":[]})");
       },
       kErrVaultInvalid},
      {"bad record ID",
       [&](const std::string& dir) { testsupport::WriteVault(dir, key, {good("-x")}); },
       "Ostrel vault record \"-x\": " + std::string(kErrVaultRecord)},
      {"unknown type",
       [&](const std::string& dir) { testsupport::WriteVault(dir, key, {good(kID1, "ftp")}); },
       "Ostrel vault record \"" + std::string(kID1) + "\": " + kErrVaultRecord},
      // The ID is quoted (and cut when long); the message after it is exactly the plain one.
      {"ID imitating a message",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {good("x\": Ostrel vault authentication failed")});
       },
       "Ostrel vault record \"x\\\": Ostrel vault authentication failed\": " +
           std::string(kErrVaultRecord)},
      {"long ID",
       [&](const std::string& dir) {
         testsupport::WriteVault(dir, key, {good(std::string(130, 'a'))});
       },
       "Ostrel vault record \"" + std::string(120, 'a') + "...\": " + kErrVaultRecord},
      {"payload not an object",
       [&](const std::string& dir) {
         auto r = good(kID1);
         r.payload = R"(["hunter2-secret"])";
         testsupport::WriteVault(dir, key, {r});
       },
       "Ostrel vault record \"" + std::string(kID1) + "\": " + kErrVaultPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    c.make(Dir());
    EXPECT_EQ(OpenError(), c.error);
  }
  // No key is ever made for a vault that has records.
  fs::remove_all(Dir());
  fs::create_directories(Dir());
  WriteAt(Dir() + "/vault.json", "{}");
  OpenError();
  EXPECT_FALSE(fs::exists(Dir() + "/machine.key"));
}

// A record that does not open stops the vault; the message names the record, never its content.
TEST_F(VaultTest, BrokenSealsNameTheRecordOnly) {
  const std::string key = testsupport::VaultKey();
  testsupport::WriteVault(Dir(), key,
                          {{kID1, "n", "opcua", "2026-01-01T00:00:00Z", R"({"password":"x"})"}});
  const std::string sealed = tmp_.ReadFile("vault/vault.json");
  auto field = [&](std::string_view name) {
    size_t at = sealed.find("\"" + std::string(name) + "\":\"") + name.size() + 4;
    return std::pair{at, sealed.find('"', at)};
  };
  struct Case {
    std::string name;
    std::string field, value;
    const char* error;
  } cases[] = {
      {"tag of 15 bytes", "tag", "AAAAAAAAAAAAAAAAAAAA", kErrVaultTag},
      {"tag not base64", "tag", "***", kErrVaultTag},
      {"nonce of 11 bytes", "nonce", "AAAAAAAAAAAAAAA=", kErrVaultNonce},
      {"ciphertext not base64", "ciphertext", "a", kErrVaultCiphertext},
      {"other ciphertext", "ciphertext", "aGVsbG8gd29ybGQ=", kErrVaultAuth},
      {"other tag", "tag", "AAAAAAAAAAAAAAAAAAAAAA==", kErrVaultAuth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [from, to] = field(c.field);
    std::string broken = sealed;
    broken.replace(from, to - from, c.value);
    tmp_.WriteFile("vault/vault.json", broken);
    std::string error = OpenError();
    EXPECT_EQ(error, "Ostrel vault record \"" + std::string(kID1) + "\": " + c.error);
  }
  // The same key with another record's seal still opens.
  testsupport::WriteVault(Dir(), key, {{kID1, "n", "opcua", "t", R"({"password":"x"})"}});
  EXPECT_TRUE(Open());
}

// Unknown members are skipped, whatever they hold; a repeated ID or field keeps the last one.
TEST_F(VaultTest, StoredFileReading) {
  const std::string key = testsupport::VaultKey();
  testsupport::WriteVault(Dir(), key, {{"a", "first", "ssh", "t", "{}"}});
  std::string sealed = tmp_.ReadFile("vault/vault.json");
  std::string record = sealed.substr(5, sealed.size() - 6);  // {"name":...}
  std::string extended = record;
  extended.insert(1, R"("note":{"x":[1,{"y":2}]},"name":"ignored",)");
  WriteAt(Dir() + "/vault.json", R"({"a":{"name":"old"},"a":)" + extended + "}");
  auto v = Open();
  ASSERT_TRUE(v);
  auto listed = v->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "first");
}

// Records are checked by ID whatever the order of the file, and a repeated ID keeps its last
// record also when the IDs come out of order.
TEST_F(VaultTest, FileOrderDoesNotMatter) {
  const std::string key = testsupport::VaultKey();
  const std::string t = "2026-01-01T00:00:00Z";
  const std::string bad_a = std::string("Ostrel vault record \"a\": ") + kErrVaultRecord;
  struct Case {
    std::string name;
    std::vector<SealedRecord> records;
    std::string error;  // empty: the vault opens with records a and b
  };
  const Case cases[] = {
      {"in order", {{"a", "", "ssh", t, "{}"}, {"b", "", "ssh", t, "{}"}}, bad_a},
      {"out of order", {{"b", "", "ssh", t, "{}"}, {"a", "", "ssh", t, "{}"}}, bad_a},
      {"repeat replaces a bad record",
       {{"b", "n", "ssh", t, "{}"}, {"a", "", "ssh", t, "{}"}, {"a", "n", "ssh", t, "{}"}},
       ""},
      {"repeat in order",
       {{"a", "", "ssh", t, "{}"}, {"a", "n", "ssh", t, "{}"}, {"b", "n", "ssh", t, "{}"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteVault(Dir(), key, c.records);
    if (!c.error.empty()) {
      EXPECT_EQ(OpenError(), c.error);
      continue;
    }
    auto v = Open();
    ASSERT_TRUE(v);
    std::vector<std::string> ids;
    for (const CredentialInfo& info : v->list()) ids.push_back(info.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(v->get("a", "ssh"));
  }
}

TEST_F(VaultTest, PutChecksAndLimits) {
  auto v = Open();
  ASSERT_TRUE(v);
  const json::Value value = Object(R"({"password":"p"})");
  struct Case {
    std::string name, type;
    json::Value value;
    base::Code code;
    const char* message;
  } cases[] = {
      {"", "ssh", value, base::Code::kInvalid, kErrInvalidCredential},
      {" \t\u3000", "ssh", value, base::Code::kInvalid, kErrInvalidCredential},
      {std::string(201, 'n'), "ssh", value, base::Code::kInvalid, kErrInvalidCredential},
      {"a\nb", "ssh", value, base::Code::kInvalid, kErrInvalidCredential},
      {"a\rb", "ssh", value, base::Code::kInvalid, kErrInvalidCredential},
      {std::string("a\0b", 3), "ssh", value, base::Code::kInvalid, kErrInvalidCredential},
      {"ok", "signing", value, base::Code::kInvalid, kErrInvalidCredential},
      {"ok", "ssh", json::Value(), base::Code::kInvalid, kErrInvalidCredential},
      {"ok", "ssh", Object("{\"ca\":\"" + std::string(1 << 20, 'c') + "\"}"), base::Code::kLimit,
       kErrCredentialTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto put = v->put(c.name, c.type, c.value);
    ASSERT_THAT(put, FailsWithCode(c.code));
    EXPECT_THAT(put, FailsWith(c.message));
  }
  EXPECT_FALSE(fs::exists(Dir() + "/vault.json"));
  // White space around a name is kept; 200 bytes pass.
  auto put = v->put(" " + std::string(199, 'n'), "ssh", value);
  ASSERT_THAT(put, IsOk());
  EXPECT_EQ(put->name, " " + std::string(199, 'n'));
}

TEST_F(VaultTest, FullVaultRefusesAnotherRecord) {
  const std::string key = testsupport::VaultKey();
  std::vector<SealedRecord> records;
  for (int i = 0; i < 10000; ++i) {
    records.push_back({"r" + std::to_string(i), "n", "ssh", "2026-01-01T00:00:00Z", "{}"});
  }
  testsupport::WriteVault(Dir(), key, records);
  auto v = Open();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->list().size(), 10000u);
  auto put = v->put("one more", "ssh", Object("{}"));
  ASSERT_THAT(put, FailsWithCode(base::Code::kConflict));
  EXPECT_THAT(put, FailsWith(kErrVaultFull));
  // A file with one record more is no vault.
  records.push_back({"r10000", "n", "ssh", "2026-01-01T00:00:00Z", "{}"});
  ASSERT_TRUE(v->close());
  testsupport::WriteVault(Dir(), key, records);
  EXPECT_EQ(OpenError(), kErrVaultInvalid);
}

// A credential whose stored payload is `bytes` long (base64 of it: 4 per 3 bytes).
json::Value PayloadOf(size_t bytes) {
  json::Value v = json::Value::NewObject(1);
  v.Obj().Set("k", json::Value::String(std::string(bytes - 8, 'x')));  // {"k":"..."}
  return v;
}

// The vault is never written past the size it opens with: a record filling it to the byte is
// taken, the next one refused, and everything opens again.
TEST_F(VaultTest, NeverWrittenPastItsOpenBound) {
  auto v = Open();
  ASSERT_TRUE(v);
  const std::string file = Dir() + "/" + kVaultFile;
  const int64_t bound = kVaultFileLimit;
  auto size = [&] { return fs::exists(file) ? static_cast<int64_t>(fs::file_size(file)) : 0; };
  size_t records = 0;
  while (bound - size() > 1500000) {
    ASSERT_THAT(v->put("big", "ssh", PayloadOf(kVaultMaxPayload)), IsOk());
    ++records;
  }
  if (const int64_t room = bound - size(); room > 600000) {
    ASSERT_THAT(v->put("medium", "ssh", PayloadOf(static_cast<size_t>(room - 500000) / 4 * 3)),
                IsOk());
    ++records;
  }
  // Fill the rest to the byte: the record's overhead, measured once, and a payload whose base64
  // has no padding. The time stamp drops trailing zeros of its fraction: try again when it did.
  bool at_bound = false;
  for (int attempt = 0; attempt < 8 && !at_bound; ++attempt) {
    const int64_t before = size();
    auto probe = v->put("p", "ssh", PayloadOf(3000));
    ASSERT_THAT(probe, IsOk());
    const int64_t overhead = size() - before - 4000;
    ASSERT_THAT(v->remove(probe->id), IsOk());
    ASSERT_EQ(size(), before);
    const int64_t room = bound - before - overhead;
    const int64_t extra_name = room % 4;  // a longer name takes up what base64 cannot
    auto put = v->put(std::string(1 + extra_name, 'n'), "ssh",
                      PayloadOf(static_cast<size_t>((room - extra_name) / 4 * 3)));
    if (!put) {
      EXPECT_THAT(put, FailsWith(kErrVaultTooLarge));
      continue;
    }
    if (size() == bound) {
      at_bound = true;
      ++records;
    } else {
      ASSERT_THAT(v->remove(put->id), IsOk());
    }
  }
  ASSERT_TRUE(at_bound);
  const std::string full = tmp_.ReadFile("vault/vault.json");
  auto past = v->put("n", "ssh", Object("{}"));
  EXPECT_THAT(past, FailsWithCode(base::Code::kConflict));
  EXPECT_THAT(past, FailsWith(kErrVaultTooLarge));
  EXPECT_EQ(tmp_.ReadFile("vault/vault.json"), full);
  EXPECT_EQ(v->list().size(), records);
  ASSERT_THAT(v->close(), IsOk());

  v = Open();
  ASSERT_TRUE(v);
  ASSERT_EQ(v->list().size(), records);
  for (const CredentialInfo& c : v->list()) EXPECT_THAT(v->get(c.id, "ssh"), IsOk());
  // Removing one makes room again.
  ASSERT_THAT(v->remove(v->list().front().id), IsOk());
  EXPECT_THAT(v->put("n", "ssh", Object("{}")), IsOk());
}

TEST_F(VaultTest, ListOrderAndRemoval) {
  const std::string key = testsupport::VaultKey();
  testsupport::WriteVault(Dir(), key,
                          {{"c", "n", "ssh", "2026-01-01T00:00:05.1Z", "{}"},
                           {"b", "n", "mysql", "2026-01-01T00:00:05Z", "{}"},
                           {"a", "n", "opcua", "2026-01-01T00:00:05Z", "{}"},
                           {"d", "n", "ssh", "2026-01-01T01:00:05+02:00", "{}"},
                           {"e", "n", "ssh", "2026-01-01T05", "{}"},
                           {"f", "n", "ssh", "", "{}"},
                           {"g", "n", "ssh", "2300-01-01T00:00:00Z", "{}"},
                           {"rec", "n", "recovery", "2020-01-01T00:00:00Z", "{}"}});
  auto v = Open();
  ASSERT_TRUE(v);
  // Unreadable times first (by bytes), then the others as instants.
  std::vector<std::string> ids;
  for (const CredentialInfo& c : v->list()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f", "e", "d", "a", "b", "c", "g"}));

  for (std::string_view missing : {"zzz", "rec"}) {
    SCOPED_TRACE(missing);
    auto s = v->remove(missing);
    ASSERT_THAT(s, FailsWithCode(base::Code::kNotFound));
    EXPECT_THAT(s, FailsWith(kErrCredentialNotFound));
  }
  ASSERT_TRUE(v->remove("a"));
  EXPECT_EQ(v->list().size(), 6u);
  EXPECT_EQ(tmp_.ReadFile("vault/vault.json").find("\"a\":"), std::string::npos);
  ASSERT_TRUE(v->close());
  EXPECT_THAT(v->remove("b"), FailsWith(kErrVaultClosed));
  EXPECT_THAT(v->put("x", "ssh", Object("{}")), FailsWith(kErrVaultClosed));
  v = Open();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->list().size(), 6u);
}

// A file that cannot be stored is no refusal of the record, whatever the OS said: with the folder
// gone, the write fails with ENOENT, which must not read as a missing credential.
TEST_F(VaultTest, StoreFailuresAreNoRefusals) {
  auto v = Open();
  ASSERT_TRUE(v);
  auto put = v->put("n", "ssh", Object(R"({"k":"v"})"));
  ASSERT_THAT(put, IsOk());
  fs::remove_all(Dir());
  auto removed = v->remove(put->id);
  ASSERT_THAT(removed, FailsWithErrno(ENOENT));
  EXPECT_THAT(removed, FailsWithCode(base::Code::kUnavailable));
  auto again = v->put("m", "ssh", Object(R"({"k":"v"})"));
  ASSERT_THAT(again, FailsWithCode(base::Code::kUnavailable));
  // Nothing changed in memory either.
  EXPECT_EQ(v->list().size(), 1u);
}

// Records are opened only through get, under the vault's lock: the key may be wiped meanwhile.
template <class V>
concept OpensRecordsFromOutside = requires(V& v, const vaultRecord& r) {
  v.decrypt(r);
};
static_assert(!OpensRecordsFromOutside<ostrelVault>);

// The descriptors of this process open on `path`.
std::vector<int> OpenOn(const std::string& path) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target == path) out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

// Closing reports the failure of each of its two handles, not only the first.
TEST_F(VaultTest, CloseJoinsBothFailures) {
  auto v = Open();
  ASSERT_TRUE(v);
  std::vector<int> lock = OpenOn(Dir() + "/" + std::string(platform::kVaultLockFile));
  std::vector<int> folder = OpenOn(Dir());
  ASSERT_EQ(lock.size(), 1u);
  ASSERT_EQ(folder.size(), 1u);
  // Taken away underneath, so that closing them fails.
  ASSERT_EQ(::close(lock[0]), 0);
  ASSERT_EQ(::close(folder[0]), 0);
  auto closed = v->close();
  ASSERT_THAT(closed, FailsWith("close: Bad file descriptor; close: Bad file descriptor"));
  EXPECT_TRUE(v->close());
}

TEST_F(VaultTest, OneOwnerAndSafeFolders) {
  auto first = Open();
  ASSERT_TRUE(first);
  EXPECT_EQ(OpenError(), platform::kVaultLockHeld);
  ASSERT_TRUE(first->close());
  EXPECT_TRUE(Open());

  for (std::string bad : {std::string("vault"), tmp_.Join("a/../vault"), tmp_.Join("vault/")}) {
    SCOPED_TRACE(bad);
    auto v = openOstrelVault(bad);
    ASSERT_THAT(v, FailsWith(kErrVaultPath));
  }
  fs::create_directories(tmp_.Join("elsewhere"));
  fs::create_directory_symlink(tmp_.Join("elsewhere"), tmp_.Join("link"));
  auto v = openOstrelVault(tmp_.Join("link"));
  ASSERT_THAT(v, FailsWith(kErrVaultLink));
}

}  // namespace
}  // namespace vault
