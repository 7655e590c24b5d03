// Operation progress at the HTTP edge: which requests are tracked, the writer that remembers
// their status, and the route browsers poll.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/services/api/routes.h"
#include "core/base/error.h"
#include "core/http/http.h"

namespace taskprogress {
class Store;
}

namespace app {

// Path prefixes of the requests whose progress is tracked, and of the progress route.
inline constexpr char kCompilerDownloadsPrefix[] = "/api/compiler-downloads/";
inline constexpr char kSharedProjectsPrefix[] = "/api/shared-projects/";
inline constexpr char kOperationsPrefix[] = "/api/operations/";
// The header naming the operation identifier the browser chose.
inline constexpr char kOperationHeader[] = "X-Vorn-Operation";

// Codes and messages of the progress route.
// The message of a method the progress route does not take (code kCodeMethodNotAllowed).
inline constexpr char kMsgProgressMethodRefused[] = "Operazione non consentita";
inline constexpr char kCodeOperationNotFound[] = "operation_not_found";
inline constexpr char kMsgOperationNotFound[] = "Operazione non disponibile";

// Who may read and update a request's operations: its browser session's Connector identifier
// and access token, joined by one NUL.
std::string progressOwner(const http::Request& r);

// A writer that passes everything to `inner` and remembers the first status written.
class progressResponse : public http::ResponseWriter {
 public:
  explicit progressResponse(http::ResponseWriter& inner) : inner_(inner) {}

  http::Header& header() override { return inner_.header(); }
  // Passes only the first status on.
  void WriteHeader(int status) override;
  // Sends 200 first when no status was written.
  base::Status Write(std::string_view data) override;
  base::Status Flush() override { return inner_.Flush(); }
  std::shared_ptr<http::Conn> Hijack() override { return inner_.Hijack(); }
  void Abort() override { inner_.Abort(); }
  void ReportFailure(std::string_view cause) override { inner_.ReportFailure(cause); }

  // The wrapped writer.
  http::ResponseWriter& Unwrap() { return inner_; }
  // The first status written, 0 until then.
  int status() const { return status_.load(); }

 private:
  http::ResponseWriter& inner_;
  std::atomic<int> status_{0};
};

// The operation progress family: the progress route browsers poll, and the tracking of the
// requests whose progress they follow.
class OperationProgress : public Routes {
 public:
  explicit OperationProgress(taskprogress::Store& operations) : operations_(operations) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override {
    return operationProgressRoute(w, r);
  }
  // GET "/api/operations/<id>".
  bool operationProgressRoute(http::ResponseWriter& w, http::Request& r);

  struct Tracked;  // the writer and request to use from the busy gate on, and the completion
  base::Result<Tracked> trackOperation(http::ResponseWriter& w, http::Request& r);

 private:
  taskprogress::Store& operations_;
};

// The writer and request a request goes on with after the busy gate, and what to call when it
// ends. `w` and `r` point either at the caller's own or at the copies held here, so the value
// must outlive the handler; moving it keeps the pointers valid.
struct OperationProgress::Tracked {
  http::ResponseWriter* w = nullptr;
  http::Request* r = nullptr;
  // Closes the operation from the status written, as failed when called while an exception
  // unwinds; call once.
  std::function<void()> done;
  std::unique_ptr<progressResponse> writer;
  std::unique_ptr<http::Request> request;
};

}  // namespace app
