#include "core/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/base/text.h"

namespace http {
namespace {

// Body bytes held before the transfer is paused until the reader catches up.
constexpr size_t kHighWater = 256 * 1024;
// The longest wait for socket activity before the context is looked at again.
constexpr long kPollSliceMs = 1000;
constexpr long kMaxRedirects = 10;

constexpr char kErrClosedBody[] = "http: read on closed response body";
// Fields that carry credentials: not sent on to another host.
constexpr std::string_view kCredentialFields[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                                  "Cookie2", "WWW-Authenticate"};
constexpr char kErrNoResponse[] = "server sent no response";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Get" for "GET": how failures name the method.
std::string MethodWord(std::string_view method) {
  std::string m;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    m.push_back(c);
  }
  return m;
}

// A part of an address in lower case, "" when it does not parse.
std::string UrlPart(const std::string& url, CURLUPart part) {
  std::string out;
  CURLU* u = curl_url();
  if (u == nullptr) return out;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, part, &text, 0) == CURLUE_OK) {
    out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  return base::ToLowerASCII(out);
}

// The redirects that are followed; any other answer, with a Location or not, is the response.
bool FollowedStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

class CurlResponse final : public ClientResponse {
 public:
  CurlResponse(const base::Context& ctx, const ClientRequest& req,
               std::function<base::Status(std::string_view)> check)
      : ctx_(ctx), method_(req.method), current_url_(req.url), check_(std::move(check)) {}
  ~CurlResponse() override { Close(); }

  // Sends the request and follows redirects by hand, until an answer that is not followed has
  // given its status and headers.
  base::Status Start(const Client& client, const ClientRequest& req) {
    GlobalInit();
    std::string target = req.url;
    std::string method = req.method;
    http::Header fields = req.header;
    for (long hops = 0;; ++hops) {
      if (auto s = Send(client, target, method, fields); !s) return s;
      if (!redirect_) break;
      std::string next = std::move(*redirect_);
      redirect_.reset();
      if (check_) {
        base::Status allowed = check_(next);
        if (!allowed) return Failed(std::move(allowed.error()));
      }
      if (hops >= kMaxRedirects) return Failure(kErrTooManyRedirects);
      // What came over TLS never leads off it.
      if (UrlPart(target, CURLUPART_SCHEME) == "https" &&
          UrlPart(next, CURLUPART_SCHEME) != "https") {
        return Failure(kErrInsecureRedirect);
      }
      // 301, 302 and 303 go on as GET (HEAD stays HEAD); 307 and 308 keep the method.
      if (redirect_code_ != 307 && redirect_code_ != 308 && method != "GET" && method != "HEAD") {
        method = "GET";
      }
      // Credentials go to the host they were given for only.
      if (UrlPart(next, CURLUPART_HOST) != UrlPart(target, CURLUPART_HOST)) {
        for (std::string_view name : kCredentialFields) fields.Del(name);
      }
      target = std::move(next);
      Release();
      Reset();
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      url = effective;
    }
    return {};
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      if (off_ < body_.size()) {
        size_t take = std::min(n, body_.size() - off_);
        std::memcpy(buf, body_.data() + off_, take);
        off_ += take;
        if (off_ == body_.size()) {
          body_.clear();
          off_ = 0;
        }
        return take;
      }
      if (finished_) {
        if (failure_) return std::unexpected(*failure_);
        return size_t{0};
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      Perform();
      if (!finished_ && off_ == body_.size() && !paused_) Wait();
    }
  }

  void Close() override {
    Release();
    body_.clear();
    off_ = 0;
    if (!finished_ || !failure_) {
      finished_ = true;
      failure_ = base::Error{kErrClosedBody, 0, {}};
    }
  }

 private:
  // One exchange with `target`, until its status and headers or a redirect to follow.
  base::Status Send(const Client& client, const std::string& target, const std::string& method,
                    const http::Header& fields) {
    current_url_ = target;
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return Failure("cannot start a transfer");
    curl_easy_setopt(easy_, CURLOPT_URL, target.c_str());
    if (method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    for (const auto& [name, value] : fields.fields()) {
      std::string line = name + ": " + value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    if (headers_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, where every one of them is checked.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (!client.RootCAs.empty()) {
      curl_blob blob{const_cast<char*>(client.RootCAs.data()), client.RootCAs.size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Failure("cannot start a transfer");
    added_ = true;
    // A cancelled context wakes the transfer's wait at once.
    wake_.emplace(ctx_.Token(), [multi = multi_] { curl_multi_wakeup(multi); });
    while (true) {
      Perform();
      if (redirect_) return {};
      if (headers_done_ || finished_) break;
      Wait();
    }
    if (failure_) return std::unexpected(*failure_);
    if (!headers_done_) return Failure(kErrNoResponse);
    return {};
  }

  // Lets go of the transfer's handles.
  void Release() {
    wake_.reset();
    if (easy_ != nullptr) {
      if (added_) curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
      easy_ = nullptr;
    }
    added_ = false;
    if (multi_ != nullptr) {
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
    if (headers_ != nullptr) {
      curl_slist_free_all(headers_);
      headers_ = nullptr;
    }
  }

  // Forgets the answer of a redirect before the next exchange.
  void Reset() {
    errbuf_[0] = '\0';
    pending_ = http::Header();
    body_.clear();
    off_ = 0;
    paused_ = false;
    headers_done_ = false;
    finished_ = false;
    failure_.reset();
  }

  std::unexpected<base::Error> Failure(std::string_view reason) {
    return Failed(base::Error{std::string(reason), 0, {}});
  }
  std::unexpected<base::Error> Failed(base::Error e) {
    failure_ = Wrapped(std::move(e));
    finished_ = true;
    return std::unexpected(*failure_);
  }
  // Failures name the request's method and the address that was being asked.
  base::Error Wrapped(base::Error e) const {
    return base::Wrap(std::move(e), MethodWord(method_) + " \"" + current_url_ + "\"");
  }

  // Moves what the sockets have; notes the end of the transfer and an ended context.
  void Perform() {
    if (ctx_.Done()) {
      failure_ = Wrapped(*ctx_.Err());
      finished_ = true;
      return;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      finished_ = true;
      headers_done_ = true;
      CURLcode code = msg->data.result;
      // A redirect to follow ends its transfer on purpose.
      if (code != CURLE_OK && !failure_ && !redirect_) {
        std::string reason = curl_easy_strerror(code);
        if (errbuf_[0] != '\0') reason = errbuf_;
        failure_ = Wrapped(base::Error{std::move(reason), 0, {}});
      }
    }
  }

  // Waits for socket activity, the context's end or its deadline, a second at most.
  void Wait() {
    long wait = kPollSliceMs;
    auto left = ctx_.Deadline() - base::Clock::now();
    if (ctx_.Deadline() != base::Clock::time_point::max()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      wait = std::clamp<long>(static_cast<long>(ms), 0, kPollSliceMs);
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    std::string_view line(data, size * n);
    return r->HeaderLine(line) ? size * n : 0;
  }

  bool HeaderLine(std::string_view line) {
    if (headers_done_) return true;  // trailers after the body
    if (line.starts_with("HTTP/")) {
      pending_ = http::Header();
      return true;
    }
    line = TrimASCIISpace(line);
    if (!line.empty()) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        pending_.Add(TrimASCIISpace(line.substr(0, colon)), TrimASCIISpace(line.substr(colon + 1)));
      }
      return true;
    }
    long code = ResponseCode();
    if (code >= 100 && code < 200) return true;
    std::string_view location = pending_.Get("Location");
    if (FollowedStatus(code) && !location.empty()) {
      // Followed by Start with a new transfer: this one ends here, its body unread.
      redirect_ = Resolve(location);
      redirect_code_ = code;
      return false;
    }
    TakeHead(code);
    return true;
  }

  long ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The answer's status and fields become the response's.
  void TakeHead(long code) {
    status = static_cast<int>(code);
    header = std::move(pending_);
    pending_ = http::Header();
    headers_done_ = true;
  }

  // The address a Location header leads to, resolved against the current one.
  std::string Resolve(std::string_view location) const {
    std::string next(location);
    char* current = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) {
      return next;
    }
    CURLU* u = curl_url();
    if (u == nullptr) return next;
    char* resolved = nullptr;
    if (curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, next.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
      next = resolved;
      curl_free(resolved);
    }
    curl_url_cleanup(u);
    return next;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    if (!r->headers_done_) r->TakeHead(r->ResponseCode());
    if (r->body_.size() - r->off_ >= kHighWater) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    r->body_.append(data, size * n);
    return size * n;
  }

  base::Context ctx_;
  std::string method_;
  std::string current_url_;  // the address of the exchange under way
  std::function<base::Status(std::string_view)> check_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::optional<std::stop_callback<std::function<void()>>> wake_;
  http::Header pending_;
  std::string body_;
  size_t off_ = 0;
  bool paused_ = false;
  bool headers_done_ = false;
  bool finished_ = false;
  std::optional<base::Error> failure_;
  std::optional<std::string> redirect_;  // the address a followed redirect leads to
  long redirect_code_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<ClientResponse>> Client::Do(const base::Context& ctx,
                                                         const ClientRequest& req) const {
  auto r = std::make_unique<CurlResponse>(ctx, req, CheckRedirect);
  if (auto s = r->Start(*this, req); !s) return std::unexpected(std::move(s.error()));
  return std::unique_ptr<ClientResponse>(std::move(r));
}

}  // namespace http
