#include <curl/curl.h>

#include <string>

#include "core/installation/strict.h"
#include "core/json/parse.h"
#include "core/updates/supervise.h"

namespace updates {
namespace {

constexpr size_t kHealthBytes = 4096;

size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t len = size * n;
  const size_t room = kHealthBytes - body->size();
  body->append(data, std::min(len, room));
  // Stop the transfer once the bound is reached; what was read is judged as it stands.
  return len <= room ? len : 0;
}

}  // namespace

bool probeHealth(const std::string& url, int64_t child, std::string_view version) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if ((rc != CURLE_OK && rc != CURLE_WRITE_ERROR) || status != 200) return false;
  auto doc = json::Parse(body);
  if (!doc || !doc->IsObject()) return false;
  int64_t owner = 0, pid = 0;
  const json::Value* o = doc->Find("ownerProcessId");
  const json::Value* p = doc->Find("processId");
  const json::Value* v = doc->Find("version");
  return o && p && v && installation::ReadInt(*o, owner) && installation::ReadInt(*p, pid) &&
         v->IsString() && owner == child && pid > 0 && v->Str() == version;
}

}  // namespace updates
