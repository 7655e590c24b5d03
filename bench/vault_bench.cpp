// Opening a full vault (10,000 records: every record decrypted and its payload checked) against
// OpenSSL's bare AES-256-GCM decryption of the same ciphertexts in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/aead.h"
#include "core/base/base64.h"
#include "core/base/random.h"
#include "core/vault/vault.h"

namespace {

// Every fixture holds this many records, and each timed iteration handles all of them, so a
// reported time covers a whole vault.
constexpr int kRecords = 10000;

// One record as sealed at set-up: the raw nonce, tag and ciphertext for the bare decryption, and
// their base64 forms joined for the decoding run.
struct Sealed {
  std::string nonce, tag, ciphertext;
  std::string text;  // the three in base64, as the file stores them
};

// One vault per payload size, made once: its folder and its sealed records for the bare run.
struct Fixture {
  std::string dir;
  std::array<uint8_t, 32> key;
  std::vector<Sealed> sealed;
  size_t plaintext_bytes = 0;
  // Deletes the temporary folder; fixtures live in a function-local static, so this runs at
  // process exit.
  ~Fixture() { std::filesystem::remove_all(dir); }
};

void WriteFile(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failure to open the file or to write all of the data aborts the run rather than measuring a
  // partial vault.
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

Fixture& VaultOf(size_t payload) {
  // Cached per payload size, so the three benchmarks with the same argument share one vault and
  // one set of ciphertexts, built on first request only.
  static std::map<size_t, std::unique_ptr<Fixture>> made;
  auto& f = made[payload];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's own
  // writable buffer.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  f->dir = tmpl;
  base::RandomBytes(f->key);
  base::AESGCM gcm(f->key);
  std::string json = "{";
  for (int i = 0; i < kRecords; ++i) {
    std::string value = R"({"username":"operator-)" + std::to_string(i) +
                        R"(","password":"Pw-0123456789abcdefghij","ca":")";
    // Pads with 'c' so that the value with its closing two bytes totals the payload size: were the
    // text so far 68 bytes with payload 96, 26 'c's would follow and the value would end at 96. A
    // payload too small for the fixed fields adds nothing.
    value += std::string(payload > value.size() + 2 ? payload - value.size() - 2 : 0, 'c');
    value += "\"}";
    f->plaintext_bytes += value.size();
    // Each record gets a fresh random 12-byte nonce; Seal fills in the ciphertext and the tag.
    Sealed s{base::RandomBytes(12), "", "", ""};
    if (!gcm.Seal(s.nonce, value, s.ciphertext, s.tag)) std::abort();
    char id[40];
    // Formats i as twelve zero-padded digits in a UUID-shaped id, so record 7 ends in 000000000007
    // and every id is distinct.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    if (i > 0) json += ",";
    json += '"';
    json += id;
    const std::string nonce = base::Base64Encode(s.nonce), tag = base::Base64Encode(s.tag),
                      ciphertext = base::Base64Encode(s.ciphertext);
    json += R"(":{"name":"credential )" + std::to_string(i) +
            R"(","type":"opcua","createdAt":"2026-01-01T00:00:00Z","nonce":")" + nonce +
            R"(","tag":")" + tag + R"(","ciphertext":")" + ciphertext + "\"}";
    // Stored back to back with no separators; BM_Base64ThenGCM cuts them apart by fixed lengths.
    s.text = nonce + tag + ciphertext;
    f->sealed.push_back(std::move(s));
  }
  json += "}";
  // The raw key is written beside vault.json in the folder that BM_VaultOpen opens.
  WriteFile(f->dir + "/machine.key",
            std::string_view(reinterpret_cast<const char*>(f->key.data()), f->key.size()));
  WriteFile(f->dir + "/vault.json", json);
  return *f;
}

void BM_VaultOpen(benchmark::State& state) {
  Fixture& f = VaultOf(static_cast<size_t>(state.range(0)));
  const std::string& dir = f.dir;
  for (auto _ : state) {
    // Each iteration opens the vault from disk again, so reading, parsing and decrypting every
    // record are all timed.
    auto v = vault::openOstrelVault(dir);
    if (!v) {
      // Stops this benchmark with the opener's message instead of timing a failing path.
      state.SkipWithError(v.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(v->get());
  }
  // Throughput counts plaintext bytes only, so all three benchmarks report figures over the same
  // amount of data.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext_bytes));
}

// The floor: one keyed context, a nonce and a tag per record, nothing else.
void BM_RawGCM(benchmark::State& state) {
  Fixture& f = VaultOf(static_cast<size_t>(state.range(0)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher and key are set once, outside the timed loop; for each record only the nonce is
  // reset, which relies on GCM's default 12-byte IV length.
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, f.key.data(), nullptr);
  // One reusable 1 MiB output buffer, larger than any record built here, so nothing is allocated
  // inside the loop.
  std::string out(1 << 20, '\0');
  for (auto _ : state) {
    for (const Sealed& s : f.sealed) {
      int n = 0, tail = 0;
      auto* o = reinterpret_cast<unsigned char*>(out.data());
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(s.nonce.data()));
      EVP_DecryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(s.ciphertext.data()),
                        static_cast<int>(s.ciphertext.size()));
      // The expected tag has to be set before the final call, which is where GCM verifies it; a
      // mismatch makes that call return something other than 1.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(s.tag.data()));
      if (EVP_DecryptFinal_ex(ctx, o + n, &tail) != 1) {
        state.SkipWithError("authentication failed");
        break;
      }
    }
    // Keeps the writes into the output buffer from being optimized away.
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext_bytes));
}

// The floor with the stored text's decoding: base64 of the same fields, then the bare decryption.
void BM_Base64ThenGCM(benchmark::State& state) {
  Fixture& f = VaultOf(static_cast<size_t>(state.range(0)));
  base::AESGCM gcm(f.key);
  for (auto _ : state) {
    for (const Sealed& s : f.sealed) {
      // A 12-byte nonce is 16 base64 characters and a 16-byte tag is 24, so the joined text is cut
      // at 16 and at 40, and the ciphertext takes the rest.
      auto nonce = base::Base64Decode(std::string_view(s.text).substr(0, 16));
      auto tag = base::Base64Decode(std::string_view(s.text).substr(16, 24));
      auto ct = base::Base64Decode(std::string_view(s.text).substr(40));
      auto plain = gcm.Open(*nonce, *ct, *tag);
      if (!plain) {
        state.SkipWithError("authentication failed");
        break;
      }
      benchmark::DoNotOptimize(plain->data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext_bytes));
}

// Payload sizes: a user name and password, and one with a CA certificate.
BENCHMARK(BM_VaultOpen)->Arg(96)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGCM)->Arg(96)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64ThenGCM)->Arg(96)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
