/*
 * Tests compiler distribution end to end through a live listener: the signing key made at first
 * start and kept across restarts, the rules a signer held in the vault must meet, signed recipes
 * and component fetches by a Connector, refusal of malformed requests, and export, trust and
 * import of compilers between two servers. Server wraps one App with its own data and toolchain
 * folders below a directory. Its Start builds the App and serves it on a test listener, Stop
 * closes both, and the same Server can be started again to test a restart.
 * CompilerDistributionTest starts server a_ and puts one compiler tree in its catalog before each
 * test.
 */
#include "app/compilers/compiler_distribution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/compilers/compiler_archive.h"
#include "app/services/api/reply.h"
#include "app/services/catalogs/compiler_distribution.h"
#include "core/base/base64.h"
#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/compilerstore/envelope.h"
#include "core/compilerstore/signed_archive.h"
#include "core/compilerstore/signing_key.h"
#include "core/http/testing/testclient.h"
#include "core/json/parse.h"
#include "core/platform/paths.h"
#include "core/vault/vault.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/ed25519.h"
#include "tests/support/httpclient.h"
#include "tests/support/matchers.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_files.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::Http;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using testsupport::IsOk;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// iterator on a failed stream is already at its end.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the exact error body the routes are expected to send, trailing newline included, so tests
// can compare whole bodies byte for byte.
std::string Error(std::string_view code, std::string_view message) {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
         "\"}}\n";
}

// A parse failure records a test failure that shows the text, then returns an empty Value so the
// caller can go on and report its own expectations.
json::Value Parsed(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Yields an empty string when `v` is not an object, when `key` is absent or when its value is not
// a string, so callers never need to check first.
std::string Text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.IsObject() ? v.Obj().Find(key) : nullptr;
  return m != nullptr && m->IsString() ? std::string(m->Str()) : std::string();
}

// One server with compiler distribution on, in its own folders below `dir`.
class Server {
 public:
  // Only the toolchain folder is created here; the data root is left for the App to create.
  // Distribution is always switched on, and project writes only when `writes` is true.
  Server(const std::string& dir, bool writes = true) : dir_(dir) {
    fs::create_directories(dir + "/toolchains");
    options_.DataRoot = dir + "/data";
    options_.ToolchainRoot = dir + "/toolchains";
    options_.ProjectWrites = writes;
    options_.CompilerDistribution = true;
  }
  ~Server() { Stop(); }

  Options& options() { return options_; }
  // An error from New is passed back as it is and no listener is started. The handler captures a
  // raw pointer to the App, which stays valid because Stop shuts the listener down before it
  // resets app_.
  base::Status Start() {
    auto made = New(options_);
    if (!made) return std::unexpected(std::move(made.error()));
    app_ = std::move(*made);
    running_ = std::make_unique<http::testclient::Running>(
        [a = app_.get()](http::ResponseWriter& w, http::Request& r) { a->ServeHTTP(w, r); });
    return {};
  }
  // The listener is stopped before the App is closed so no request can reach a closed App. Both
  // pointers are reset, so a second call, such as the one from the destructor after an explicit
  // Stop, does nothing.
  void Stop() {
    if (running_) (void)running_->Stop();
    running_.reset();
    if (app_) {
      EXPECT_THAT(app_->Close(), IsOk());
    }
    app_.reset();
  }
  // Only valid while the server is started, since it dereferences running_.
  std::string addr() const { return running_->addr(); }
  App& app() { return *app_; }

  HttpAnswer Call(std::string method, std::string target, std::string body = "",
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.body = std::move(body);
    call.headers = std::move(headers);
    return Http(addr(), call);
  }

  // Puts the original compiler of `tree` in the catalog; its digest.
  std::string PutCompiler(const testsupport::CompilerTree& tree) {
    // The tree is written under a staging folder and then moved into toolchains/<digest> with a
    // single rename, so the catalog finds the compiler only once it is complete, and the staging
    // path is free again for the next call.
    const std::string staging = dir_ + "/staging";
    const std::string digest = testsupport::WriteCompilerTree(staging, tree);
    fs::rename(staging, dir_ + "/toolchains/" + digest);
    return digest;
  }
  std::string KeyFile() const {
    // The key file lives in the user data folder that UserPaths derives from DataRoot; a failure
    // there is recorded as a test failure.
    auto paths = platform::UserPaths("Ostrel", options_.DataRoot);
    EXPECT_THAT(paths, IsOk());
    return paths->Data + "/" + std::string(compilerstore::kSigningKeyFile);
  }

 private:
  std::string dir_;
  Options options_;
  std::unique_ptr<App> app_;
  std::unique_ptr<http::testclient::Running> running_;
};

testsupport::CompilerTree SmallTree() {
  testsupport::CompilerTree tree;
  tree.sources = testsupport::GeneratedSources(24, 3, 2, 300, 11);
  return tree;
}

// After the first start, keyId must be derived from the public key and the key file must be
// readable and writable by its owner only. A restart must serve the same body, which shows the key
// was loaded and not made again.
TEST(CompilerDistributionStartTest, AFirstStartMakesTheKeyAndARestartKeepsIt) {
  testsupport::TempDir tmp;
  Server s(tmp.Join("a"));
  ASSERT_THAT(s.Start(), IsOk());
  auto first = s.Call("GET", "/api/signing-key");
  ASSERT_EQ(first.status, 200) << first.body;
  const json::Value key = Parsed(first.body);
  EXPECT_EQ(Text(key, "keyId"), compilerstore::KeyId(Text(key, "publicKey")));
  EXPECT_EQ(fs::status(s.KeyFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  s.Stop();
  ASSERT_THAT(s.Start(), IsOk());
  EXPECT_EQ(s.Call("GET", "/api/signing-key").body, first.body);
  s.Stop();

  // A damaged key file stops start-up and stays as it was.
  const std::string damaged = ReadAll(s.KeyFile()) + "{}";
  std::ofstream(s.KeyFile(), std::ios::trunc) << damaged;
  EXPECT_THAT(s.Start(), FailsWith(compilerstore::kErrSigningKeyTrailing));
  EXPECT_EQ(ReadAll(s.KeyFile()), damaged);
}

TEST(CompilerDistributionStartTest, TheVaultSignerMustBeOneMatchingEd25519Key) {
  testsupport::TempDir tmp;
  const std::string seed(32, 'v');
  const std::string key = *base::Ed25519FromSeed(seed);
  const std::string pub = base::Ed25519PublicPEM(key.substr(32));
  static constexpr unsigned char kPKCS8[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                             0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  // The vault's private key is the PEM of the fixed prefix bytes followed by the same seed; the
  // valid case expects start-up to accept it and to serve `pub` as the public key.
  const std::string priv = base::EncodePEM(
      "PRIVATE KEY", std::string(reinterpret_cast<const char*>(kPKCS8), sizeof kPKCS8) + seed);
  auto record = [](const std::string& p, const std::string& q) {
    std::string out = R"({"privateKey":)";
    json::AppendQuoted(out, p);
    out += R"(,"publicKey":)";
    json::AppendQuoted(out, q);
    return out + "}";
  };
  // An extra newline after the PEM's first line keeps the same key but changes the text, and
  // start-up must refuse it with kErrVaultIdentity.
  std::string rewrapped = pub;
  rewrapped.insert(rewrapped.find('\n') + 1, "\n");
  const std::string id1 = "0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11";
  const std::string id2 = "1c7e4d7f-5c68-4b2d-8e5f-3a1a7a6b2d22";
  struct Case {
    const char* name;
    std::vector<testsupport::SealedRecord> records;
    const char* message;  // nullptr: start-up succeeds with the vault's key
  };
  const Case cases[] = {
      {"none", {}, vault::kErrNoSigner},
      {"two",
       {{id1, "a", "signing", "2025-01-01T00:00:00Z", record(priv, pub)},
        {id2, "b", "signing", "2025-01-01T00:00:00Z", record(priv, pub)}},
       vault::kErrMultipleSigners},
      {"other line breaks",
       {{id1, "a", "signing", "2025-01-01T00:00:00Z", record(priv, rewrapped)}},
       compilerstore::kErrVaultIdentity},
      {"valid", {{id1, "a", "signing", "2025-01-01T00:00:00Z", record(priv, pub)}}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server folder and vault folder, so no key file from an earlier case
    // can affect it.
    Server s(tmp.Join("s" + std::to_string(n++)));
    s.options().CompilerSignerFromVault = true;
    s.options().VaultRoot = tmp.Join("vault" + std::to_string(n));
    testsupport::WriteVault(s.options().VaultRoot, testsupport::VaultKey(), c.records);
    auto started = s.Start();
    if (c.message != nullptr) {
      EXPECT_THAT(started, FailsWith(c.message));
      // A start that fails on the vault must not leave a key file behind.
      EXPECT_FALSE(fs::exists(s.KeyFile()));
      continue;
    }
    ASSERT_THAT(started, IsOk());
    EXPECT_EQ(Text(Parsed(s.Call("GET", "/api/signing-key").body), "publicKey"), pub);
    s.Stop();
    // A key file of another key is never replaced by the vault's.
    std::ofstream(s.KeyFile(), std::ios::trunc) << R"({"formatVersion":1,"privateKey":")" +
                                                       base::Base64Encode(base::NewEd25519Key()) +
                                                       "\"}";
    EXPECT_THAT(s.Start(), FailsWith(compilerstore::kErrSigningKeyVault));
  }
}

// Starts a_ and places one small compiler in its catalog; digest_ is the digest PutCompiler
// returned for it.
class CompilerDistributionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(a_.Start(), IsOk());
    digest_ = a_.PutCompiler(SmallTree());
  }

  testsupport::TempDir tmp_;
  Server a_{tmp_.Join("a")};
  std::string digest_;
};

// Three requests in flight at once must all get 200 and identical bodies. The body must verify as
// an envelope under the served public key for digest_, and its manifest field must be the base64
// of the encoded recipe.
TEST_F(CompilerDistributionTest, ConnectorsFetchSignedRecipesAndComponents) {
  // Concurrent first requests share one indexing and one recipe.
  std::vector<std::future<HttpAnswer>> first;
  for (int i = 0; i < 3; ++i) {
    first.push_back(std::async(std::launch::async, [&] {
      return a_.Call("GET", "/api/toolchains/" + digest_ + "/distribution");
    }));
  }
  std::vector<std::string> bodies;
  for (auto& f : first) {
    HttpAnswer got = f.get();
    ASSERT_EQ(got.status, 200) << got.body;
    bodies.push_back(got.body);
  }
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(bodies[0], bodies[2]);
  const json::Value key = Parsed(a_.Call("GET", "/api/signing-key").body);
  auto recipe = compilerstore::VerifyEnvelope(bodies[0], Text(key, "publicKey"), digest_);
  ASSERT_THAT(recipe, IsOk());
  EXPECT_EQ(base::Base64Decode(Text(Parsed(bodies[0]), "manifest")).value_or(""),
            compilerstore::Encode(*recipe));

  // A Connector fetches every component, resuming the first with a range.
  auto agent = testsupport::FakeConnector::Start(a_.addr());
  ASSERT_THAT(agent, IsOk());
  auto own = compilerstore::New(tmp_.Join("connector/store"), tmp_.Join("connector/catalog"));
  ASSERT_THAT(own, IsOk());
  auto fetched = (*agent)->FetchCompiler(digest_, *own);
  ASSERT_THAT(fetched, IsOk());
  EXPECT_TRUE(fetched->resumed);
  EXPECT_EQ(fetched->components, static_cast<int>(recipe->components.size()));
  EXPECT_EQ(fetched->keyId, Text(key, "keyId"));
  compilerstore::Installation installed;
  EXPECT_THAT(own->Install(base::Context::Background(), *recipe, installed), IsOk());
}

// Each case shows one refusal: an uppercase digest and a 63-character digest, POST on the
// distribution path, an extra segment, a components path with no id or a short id, all 400; an
// unknown valid digest 409; an unknown component id 404.
TEST_F(CompilerDistributionTest, RefusesMalformedRequestsAndUnknownComponents) {
  const std::string base = "/api/toolchains/" + digest_;
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const std::string invalid = Error(kCodeInvalidDistribution, kMsgInvalidDistribution);
  const Case cases[] = {
      {"GET", "/api/toolchains/" + std::string(64, 'A') + "/distribution", 400, invalid},
      {"GET", "/api/toolchains/" + digest_.substr(1) + "/distribution", 400, invalid},
      {"POST", base + "/distribution", 400, invalid},
      {"GET", base + "/distribution/x", 400, invalid},
      {"GET", base + "/components", 400, invalid},
      {"GET", base + "/components/xyz", 400, invalid},
      {"GET", "/api/toolchains/" + std::string(64, 'e') + "/distribution", 409, ""},
      {"GET", base + "/components/" + std::string(64, 'c'), 404,
       Error(kCodeComponentUnavailable, kMsgComponentUnavailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpAnswer got = a_.Call(c.method, c.target);
    EXPECT_EQ(got.status, c.status) << got.body;
    // The 409 body carries failure text, so it is checked separately below rather than compared
    // whole.
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body);
    }
  }
  HttpAnswer missing = a_.Call("GET", "/api/toolchains/" + std::string(64, 'e') + "/distribution");
  // The 409 body must hold the fixed prefix, which the failure text follows.
  EXPECT_NE(missing.body.find(kMsgDistributionInvalid), std::string::npos) << missing.body;
}

TEST_F(CompilerDistributionTest, CompilersMoveBetweenServersAsSignedArchives) {
  // Export must answer a gzip attachment named after the digest and must leave the cache folder
  // empty; an invalid digest gets the invalid digest error.
  HttpAnswer exported = a_.Call("GET", "/api/toolchains/" + digest_ + "/export");
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.Header("Content-Type"), "application/gzip");
  EXPECT_EQ(exported.Header("Content-Disposition"),
            "attachment; filename=\"vorn-toolchain-" + digest_ + ".tar.gz\"");
  EXPECT_TRUE(fs::is_empty(a_.app().Platform().Paths.Cache));
  EXPECT_EQ(a_.Call("GET", "/api/toolchains/xyz/export").body,
            Error(kCodeInvalidToolchainDigest, kMsgInvalidToolchainDigest));

  Server b(tmp_.Join("b"));
  ASSERT_THAT(b.Start(), IsOk());
  // Server b does not yet trust a's key, so importing a's archive must fail with
  // kErrSignerUntrusted.
  const HttpAnswer untrusted = b.Call("POST", "/api/toolchains/import", exported.body);
  EXPECT_EQ(untrusted.status, 400);
  EXPECT_EQ(untrusted.body, Error(kCodeImportFailed, compilerstore::kErrSignerUntrusted));

  // Trust: refusals, then A's key.
  EXPECT_EQ(b.Call("GET", "/api/toolchains/trust").status, 405);
  // A GET on the trust path is refused with 405, and an RSA public key is refused because only
  // Ed25519 keys are accepted.
  const HttpAnswer rsa = b.Call("POST", "/api/toolchains/trust",
                                R"({"publicKey":)" +
                                    [] {
                                      std::string q;
                                      json::AppendQuoted(q, testsupport::ReleaseKey().PublicPEM());
                                      return q;
                                    }() +
                                    "}",
                                {{"Content-Type", "application/json"}});
  EXPECT_EQ(rsa.body, Error(kCodeInvalidPublicKey, compilerstore::kErrPublicEd25519));
  const json::Value a_key = Parsed(a_.Call("GET", "/api/signing-key").body);
  std::string trust_body = R"({"publicKey":)";
  json::AppendQuoted(trust_body, Text(a_key, "publicKey"));
  trust_body += "}";
  // Trusting a's key twice must succeed both times with a's keyId; the log must then show an
  // "added" change and a "replaced" change.
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer trusted =
        b.Call("POST", "/api/toolchains/trust", trust_body, {{"Content-Type", "application/json"}});
    ASSERT_EQ(trusted.status, 200) << trusted.body;
    EXPECT_EQ(Text(Parsed(trusted.body), "keyId"), Text(a_key, "keyId"));
  }
  const std::string log = ReadAll(b.app().Platform().Paths.Logs + "/app.log");
  EXPECT_NE(log.find("\"change\":\"added\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"change\":\"replaced\""), std::string::npos) << log;

  // A multipart upload with two files is refused; one file imports.
  const std::string boundary = "XbOuNdArY";
  // Builds one multipart part named "archive" that holds the exported archive; two parts in one
  // body are refused, one part imports.
  auto part = [&](const std::string& name) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"archive\"; filename=\"" +
           name + "\"\r\nContent-Type: application/gzip\r\n\r\n" + exported.body + "\r\n";
  };
  const std::vector<std::pair<std::string, std::string>> form = {
      {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  HttpAnswer two = b.Call("POST", "/api/toolchains/import",
                          part("a.tar.gz") + part("b.tar.gz") + "--" + boundary + "--\r\n", form);
  EXPECT_EQ(two.body, Error(kCodeOneArchiveRequired, kErrOneArchive));
  HttpAnswer one =
      b.Call("POST", "/api/toolchains/import", part("a.tar.gz") + "--" + boundary + "--\r\n", form);
  // A single-file upload must answer 201 and install the compiler under b's toolchains; importing
  // the same archive again must fail with kErrAlreadyInstalled, and b's cache must be left empty.
  ASSERT_EQ(one.status, 201) << one.body;
  EXPECT_TRUE(fs::exists(tmp_.Join("b/toolchains/" + digest_ + "/toolchain.json")));
  EXPECT_EQ(b.Call("POST", "/api/toolchains/import", exported.body).body,
            Error(kCodeImportFailed, compilerstore::kErrAlreadyInstalled));
  EXPECT_TRUE(fs::is_empty(b.app().Platform().Paths.Cache));
}

TEST_F(CompilerDistributionTest, ImportAndTrustNeedProjectWrites) {
  // Server b is started without project writes; each POST to import or trust must then get the
  // method refusal, whatever the body.
  Server b(tmp_.Join("b"), false);
  ASSERT_THAT(b.Start(), IsOk());
  for (const char* target : {"/api/toolchains/import", "/api/toolchains/trust"}) {
    EXPECT_EQ(b.Call("POST", target, "{}").body, Error(kCodeMethodNotAllowed, kMsgArchiveMethod));
  }
}

}  // namespace
}  // namespace app
