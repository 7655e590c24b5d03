// One request's handler side: the handler, its body reader and its response writer. Each socket
// step is an operation posted to the connection's strand that the handler's thread waits for.
#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <charconv>
#include <cstring>

#include "core/base/text.h"
#include "core/http/internal/session.h"

namespace http::internal {

namespace {

// A body up to this size, complete when the handler returns, goes out in one write with a
// Content-Length.
constexpr size_t kHold = 4096;

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  // A line break in a value would start a field of the client's choosing.
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out.append("\r\n");
}

class Body final : public BodyReader {
 public:
  explicit Body(Session& s) : s_(s) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return s_.BodyRead(buf, n); }

 private:
  Session& s_;
};

}  // namespace

class Writer final : public ResponseWriter {
 public:
  explicit Writer(Session& s)
      : s_(s), head_(s.req_.method == "HEAD"), close_(!s.keep_alive_.load()) {}

  Header& header() override { return header_; }

  void WriteHeader(int status) override {
    if (status_ != 0 || hijacked_) return;
    status_ = status < 100 || status > 999 ? 500 : status;
    // The fields are taken now: later changes to header() have no effect.
    for (const auto& [name, value] : header_.fields()) {
      if (!ValidName(name)) continue;
      if (base::EqualFoldASCII(name, "Content-Length")) {
        int64_t n = -1;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (declared_ < 0 && ec == std::errc() && end == value.data() + value.size() && n >= 0) {
          declared_ = n;
        }
      } else if (base::EqualFoldASCII(name, "Transfer-Encoding")) {
        // The framing is the server's choice.
      } else if (base::EqualFoldASCII(name, "Connection")) {
        if (ListHasToken(value, "close")) close_ = true;
        connection_.push_back(value);
      } else {
        AppendField(fields_, name, value);
      }
    }
  }

  base::Status Write(std::string_view data) override {
    if (hijacked_) return base::Fail(kErrHijacked);
    if (broken_ || aborted_) return base::Fail(kErrConnClosed);
    if (status_ == 0) WriteHeader(200);
    if (!BodyAllowed(status_)) return base::Fail(kErrBodyNotAllowed);
    if (data.empty()) return {};
    if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_) {
      return base::Fail(kErrContentLength);
    }
    written_ += static_cast<int64_t>(data.size());
    if (!committed_) {
      if (hold_.size() + data.size() <= kHold) {
        hold_.append(data);
        return {};
      }
      std::string out = Head(false);
      if (!head_) {
        AppendBody(out, hold_);
        AppendBody(out, data);
      }
      hold_.clear();
      return SendBytes(std::move(out));
    }
    if (head_) return {};
    std::string out;
    AppendBody(out, data);
    return SendBytes(std::move(out));
  }

  base::Status Flush() override {
    if (hijacked_) return base::Fail(kErrHijacked);
    if (broken_ || aborted_) return base::Fail(kErrConnClosed);
    if (status_ == 0) WriteHeader(200);
    if (committed_) return {};
    std::string out = Head(false);
    if (!head_ && BodyAllowed(status_)) AppendBody(out, hold_);
    hold_.clear();
    return SendBytes(std::move(out));
  }

  void Abort() override { aborted_ = true; }

  std::shared_ptr<Conn> Hijack() override {
    if (hijacked_ || committed_ || broken_ || !s_.BodyDone()) return nullptr;
    auto conn = s_.Handover();
    if (conn) hijacked_ = true;
    return conn;
  }

  // After the handler returned: sends what is held and lets the connection go on.
  void Finish() {
    if (hijacked_) return;
    if (aborted_) return s_.Abort();
    if (status_ == 0) WriteHeader(200);
    if (!s_.BodyDone()) {
      // The client that waits for "100 Continue" never sent the body; a long rest is not
      // worth reading.
      int64_t rest = s_.req_.content_length - s_.body_read_.load();
      if (s_.need_continue_.load() || rest > static_cast<int64_t>(kDrainLimit)) close_ = true;
    }
    std::string out;
    if (!committed_) {
      out = Head(true);
      if (!head_ && BodyAllowed(status_)) out.append(hold_);
    } else if (chunked_ && !broken_) {
      out = "0\r\n\r\n";
    }
    if (declared_ >= 0 && !head_ && BodyAllowed(status_) && written_ != declared_) close_ = true;
    s_.SendFinal(std::move(out), close_ || broken_);
  }

 private:
  // The status line and the fields, with the framing the body needs.
  std::string Head(bool final) {
    committed_ = true;
    // A failed body read or a server that stops ends the connection after this answer.
    if (!s_.keep_alive_.load() || s_.core_->shutting_down.load()) close_ = true;
    std::string out;
    out.reserve(fields_.size() + 96);
    out.append("HTTP/1.1 ");
    out.append(std::to_string(status_));
    out.push_back(' ');
    std::string_view text = StatusText(status_);
    if (text.empty()) {
      out.append("status code ");
      out.append(std::to_string(status_));
    } else {
      out.append(text);
    }
    out.append("\r\n");
    out.append(fields_);
    if (BodyAllowed(status_)) {
      if (declared_ >= 0) {
        AppendField(out, "Content-Length", std::to_string(declared_));
      } else if (final && (!head_ || written_ > 0)) {
        AppendField(out, "Content-Length", std::to_string(written_));
      } else if (head_) {
        // The length of a body that is not sent is not known.
      } else if (s_.version_ >= 11) {
        chunked_ = true;
        AppendField(out, "Transfer-Encoding", "chunked");
      } else {
        close_ = true;  // the body ends with the connection
      }
    } else if (status_ == 304 && declared_ >= 0) {
      AppendField(out, "Content-Length", std::to_string(declared_));
    }
    if (close_) {
      AppendField(out, "Connection", "close");
    } else {
      for (const auto& value : connection_) AppendField(out, "Connection", value);
      if (s_.version_ < 11 && connection_.empty()) AppendField(out, "Connection", "keep-alive");
    }
    out.append("\r\n");
    return out;
  }

  void AppendBody(std::string& out, std::string_view data) {
    if (data.empty()) return;
    if (!chunked_) {
      out.append(data);
      return;
    }
    char size[20];
    auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
    out.append(size, end);
    out.append("\r\n");
    out.append(data);
    out.append("\r\n");
  }

  base::Status SendBytes(std::string out) {
    if (out.empty()) return {};
    auto sent = s_.Send(std::move(out));
    if (!sent) broken_ = true;
    return sent;
  }

  Session& s_;
  Header header_;
  bool head_;
  bool close_;
  int status_ = 0;
  std::string fields_;  // the handler's fields, serialised at WriteHeader
  std::vector<std::string> connection_;
  int64_t declared_ = -1;  // the handler's Content-Length
  int64_t written_ = 0;
  std::string hold_;
  bool committed_ = false;  // the head is sent (or on its way)
  bool chunked_ = false;
  bool broken_ = false;
  bool hijacked_ = false;
  bool aborted_ = false;
};

void Session::RunHandler() {
  if (!core_->runners->Enter()) {
    // This thread is the last one for the I/O and no other could be started: running the
    // handler here could stop every connection, the time limits included.
    keep_alive_ = false;
    Writer writer(*this);
    writer.header().Set("Content-Type", "text/plain; charset=utf-8");
    writer.WriteHeader(503);
    (void)writer.Write("503 " + std::string(StatusText(503)));
    req_.context.Cancel();
    writer.Finish();
    return;
  }
  struct Leave {
    Runners& r;
    ~Leave() { r.Leave(); }
  } leave{*core_->runners};
  Body body(*this);
  Writer writer(*this);
  req_.body = &body;
  try {
    core_->handler(writer, req_);
  } catch (...) {
    // A handler that throws leaves its answer unknown: the client sees the connection end.
    req_.context.Cancel();
    Abort();
    return;
  }
  req_.context.Cancel();
  writer.Finish();
}

template <class F>
bool Session::RunOp(F start) {
  {
    std::lock_guard lock(mu_);
    if (dead_) return false;
    op_done_ = false;
    op_err_.reset();
    op_got_ = 0;
    op_conn_.reset();
  }
  asio::post(strand_,
             [self = shared_from_this(), start = std::move(start)]() mutable { start(*self); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return op_done_ || dead_; });
  return op_done_;
}

base::Result<size_t> Session::BodyRead(char* buf, size_t n) {
  if (n == 0) return 0;
  if (staged_len_ == 0) {
    if (body_done_.load()) return 0;
    if (!RunOp([](Session& s) { s.StrandBodyRead(); })) return base::Fail(kErrConnClosed);
    if (op_err_) return std::unexpected(*op_err_);
    staged_off_ = 0;
    staged_len_ = op_got_;
    if (staged_len_ == 0) return 0;
  }
  size_t take = std::min(n, staged_len_);
  std::memcpy(buf, body_buf_.get() + staged_off_, take);
  staged_off_ += take;
  staged_len_ -= take;
  return take;
}

base::Status Session::Send(std::string bytes) {
  bool done = RunOp([bytes = std::move(bytes)](Session& s) mutable {
    s.StrandSend(std::move(bytes), false, false);
  });
  if (!done) return base::Fail(kErrConnClosed);
  if (op_err_) return std::unexpected(*op_err_);
  return {};
}

void Session::SendFinal(std::string bytes, bool close) {
  // Deferred: runs on this thread after the handler, without waking another.
  asio::defer(strand_, [self = shared_from_this(), bytes = std::move(bytes), close]() mutable {
    self->StrandSend(std::move(bytes), true, close);
  });
}

std::shared_ptr<Conn> Session::Handover() {
  if (!RunOp([](Session& s) { s.StrandHandover(); })) return nullptr;
  if (op_err_) return nullptr;
  return op_conn_;
}

}  // namespace http::internal
