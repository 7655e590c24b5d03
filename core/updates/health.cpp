/*
 * Fetches a launched process's health document over local HTTP and checks its members. fetchHealth
 * runs one libcurl GET with a one-second limit, no redirects, no proxy and no reused connection.
 * Collect caps the body at kHealthBytes through the Transfer state it shares with Progress, which
 * aborts once the context is done. healthInt and healthText compare single members, and
 * probeHealth combines them with the processId check.
 */
#include <curl/curl.h>

#include <string>

#include "core/installation/strict.h"
#include "core/json/parse.h"
#include "core/updates/supervise.h"

namespace updates {
namespace {

// State of one transfer, handed to both callbacks: the body read so far, and the context whose
// Done ends it (null for none).
struct Transfer {
  std::string body;
  const base::Context* ctx;
};

size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Cannot wrap below zero: each append adds at most `room`, so the body never grows past
  // kHealthBytes.
  const size_t room = kHealthBytes - t->body.size();
  t->body.append(data, std::min(len, room));
  // Stop the transfer once the bound is reached; what was read is judged as it stands.
  return len <= room ? len : 0;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero return aborts the transfer, which then reaches the caller as an unavailable
  // failure.
  return t->ctx != nullptr && t->ctx->Done() ? 1 : 0;
}

}  // namespace

base::Result<json::Value> fetchHealth(const std::string& url, const base::Context* ctx) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return base::Fail("health check: no HTTP client");
  Transfer t{{}, ctx};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // One second bounds the whole transfer, which matters most when `ctx` is null and nothing else
  // can stop it.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  // An empty proxy together with NOPROXY "*" keeps environment proxy settings out of the request.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // No signals are used for timeouts, so the call can run off the main thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // The transfer callback set below runs only while progress reporting is on.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  // The status is read before cleanup frees the handle; it stays 0 when no response arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // A write error means only that the body reached its bound; what was kept is still judged below.
  if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR) {
    return base::Fail(base::Code::kUnavailable,
                      std::string("health check: ") + curl_easy_strerror(rc));
  }
  if (status != 200)
    return base::Fail(base::Code::kUnavailable, "health check: status " + std::to_string(status));
  auto doc = json::Parse(t.body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->IsObject()) return base::Fail(base::Code::kInvalid, "health check: not an object");
  return *doc;
}

bool healthInt(const json::Value& doc, std::string_view key, int64_t want) {
  const json::Value* v = doc.Find(key);
  int64_t got = 0;
  // False when the member is missing, not an integer by installation::ReadInt, or a different
  // number.
  return v != nullptr && installation::ReadInt(*v, got) && got == want;
}

bool healthText(const json::Value& doc, std::string_view key, std::string_view want) {
  const json::Value* v = doc.Find(key);
  return v != nullptr && v->IsString() && v->Str() == want;
}

bool probeHealth(const std::string& url, int64_t child, std::string_view version) {
  // No context: only the one-second limit bounds this probe.
  auto doc = fetchHealth(url, nullptr);
  if (!doc) return false;
  const json::Value* p = doc->Find("processId");
  int64_t pid = 0;
  // ownerProcessId must equal `child` and version must match; processId only has to be present and
  // positive, its value is not compared.
  return healthInt(*doc, "ownerProcessId", child) && p != nullptr &&
         installation::ReadInt(*p, pid) && pid > 0 && healthText(*doc, "version", version);
}

}  // namespace updates
