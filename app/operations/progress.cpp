#include "app/operations/progress.h"

#include <exception>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/connector/connector.h"
#include "core/json/write.h"
#include "core/taskprogress/store.h"

namespace app {

namespace {

// Only long requests that the browser polls carry an operation identifier worth a table entry.
bool TrackedRequest(const http::Request& r) {
  if (r.method != "POST") return false;
  if (!r.path.starts_with(kCompilerDownloadsPrefix) && !r.path.starts_with(kSharedProjectsPrefix)) {
    return false;
  }
  return !r.header.Get(kOperationHeader).empty();
}

}  // namespace

std::string progressOwner(const http::Request& r) {
  std::string owner(r.header.Get(kHeaderConnector));
  owner.push_back('\0');
  owner.append(r.header.Get(kHeaderConnectorSession));
  return owner;
}

void progressResponse::WriteHeader(int status) {
  int none = 0;
  if (!status_.compare_exchange_strong(none, status)) return;
  inner_.WriteHeader(status);
}

base::Status progressResponse::Write(std::string_view data) {
  if (status_.load() == 0) WriteHeader(200);
  return inner_.Write(data);
}

base::Result<OperationProgress::Tracked> OperationProgress::trackOperation(http::ResponseWriter& w,
                                                                           http::Request& r) {
  Tracked t;
  if (!TrackedRequest(r)) {
    t.w = &w;
    t.r = &r;
    t.done = [] {};
    return t;
  }
  auto started =
      operations_.Start(r.context, progressOwner(r), std::string(r.header.Get(kOperationHeader)));
  if (!started) return std::unexpected(std::move(started.error()));
  t.writer = std::make_unique<progressResponse>(w);
  t.request = std::make_unique<http::Request>(r);
  t.request->context = started->context;
  t.w = t.writer.get();
  t.r = t.request.get();
  // A handler that throws ends its operation while the exception unwinds, before anyone answers
  // for it: whatever status it wrote, its answer is cut off or replaced, so it failed. Counted
  // against the exceptions already in flight here, in case the whole request runs inside a
  // clean-up.
  t.done = [complete = std::move(started->complete), writer = t.writer.get(),
            in_flight = std::uncaught_exceptions()] {
    int status = writer->status();
    bool thrown = std::uncaught_exceptions() > in_flight;
    complete(!thrown && status >= 200 && status <= 299);
  };
  return t;
}

bool OperationProgress::operationProgressRoute(http::ResponseWriter& w, http::Request& r) {
  if (!r.path.starts_with(kOperationsPrefix)) return false;
  if (r.method != "GET") {
    Refuse(w, 405, kCodeMethodNotAllowed, kMsgProgressMethodRefused);
    return true;
  }
  std::string_view id = std::string_view(r.path).substr(std::string_view(kOperationsPrefix).size());
  auto snapshot = operations_.Get(progressOwner(r), id);
  if (!snapshot) {
    Refuse(w, 404, kCodeOperationNotFound, kMsgOperationNotFound);
    return true;
  }
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  taskprogress::WriteSnapshot(out, *snapshot);
  SendWritten(w, 200, out, text);
  return true;
}

}  // namespace app
