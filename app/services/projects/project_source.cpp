/*
 * Adapters between request routes and the project source model. Each validate or parse wrapper
 * hands the document to projectsource with one process-wide set of authoring entries, built once
 * and wired to the draft memo and the shared pool. Any projectsource error it returns becomes an
 * API failure carrying that error's status, code, message and details. projectSource checks the
 * storage header before the hub is asked for a session, and nextRevision refuses to step past the
 * largest revision.
 */
#include "app/services/projects/project_source.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/connector/connector.h"
#include "app/services/connector/connector_source.h"
#include "core/projectsource/error.h"
#include "core/projectsource/pool.h"
#include "core/projectsource/source.h"

namespace app {

projectsource::WholeNumber number(const json::Value& v) { return projectsource::number(v); }

projectsource::WholeNumber number(const json::Value* v) {
  // A null pointer yields a default WholeNumber and nothing is read.
  return v ? projectsource::number(*v) : projectsource::WholeNumber{};
}

base::Result<int64_t> nextRevision(int64_t cur) {
  // At the maximum, adding one would overflow a signed 64-bit value, so the call fails with 409
  // instead; 41 gives 42.
  if (cur == std::numeric_limits<int64_t>::max()) {
    return std::unexpected(APIFailure(409, kCodeRevisionExhausted, kMsgRevisionExhausted));
  }
  return cur + 1;
}

// The memo and the entries are never destroyed: a request handler the server gave up waiting for
// at shutdown may still use them while the process exits.
projectsource::DraftMemo& projectDraftMemo() {
  static auto* const memo = new projectsource::DraftMemo(projectsource::DraftMemo::kDefaultBytes);
  return *memo;
}

const projectsource::AuthoringEntries& projectAuthoring() {
  // Built once, on the first call. The entries point at the same memo that projectDraftMemo
  // returns, so every wrapper below shares one cache of draft results.
  static const auto* const entries = [] {
    auto* e = new projectsource::AuthoringEntries(projectsource::DefaultAuthoring());
    e->Memo = &projectDraftMemo();
    e->Pool = &projectsource::SharedPool();
    return e;
  }();
  return *entries;
}

base::Error projectValidationError(base::Error e) {
  const projectsource::Error* p = projectsource::ErrorOf(e);
  // An error that carries no projectsource error passes through unchanged.
  if (!p) return e;
  return APIFailure(p->Status, p->Code, p->Message, p->Details);
}

base::Status validateProjectSource(const json::Value& document) {
  if (auto s = projectsource::Validate(document, projectAuthoring()); !s) {
    return std::unexpected(projectValidationError(std::move(s.error())));
  }
  return {};
}

base::Status validateOperationalProjectSource(const json::Value& document) {
  if (auto s = projectsource::ValidateOperational(document, projectAuthoring()); !s) {
    return std::unexpected(projectValidationError(std::move(s.error())));
  }
  return {};
}

base::Result<json::Value> parseProjectSource(const json::Value& document) {
  auto parsed = projectsource::Parse(document, projectAuthoring());
  if (!parsed) return std::unexpected(projectValidationError(std::move(parsed.error())));
  return parsed;
}

base::Result<json::Value> parseProjectSourceToRead(const json::Value& document) {
  auto parsed = projectsource::ParseToRead(document, projectAuthoring());
  if (!parsed) return std::unexpected(projectValidationError(std::move(parsed.error())));
  return parsed;
}

base::Result<json::Value> parseOwnedProjectSourceToRead(json::Value document) {
  // The document is moved in, so parsing may reuse its storage rather than copy it.
  auto parsed = projectsource::ParseOwnedToRead(std::move(document), projectAuthoring());
  if (!parsed) return std::unexpected(projectValidationError(std::move(parsed.error())));
  return parsed;
}

base::Result<connectorSource> projectSource(const std::shared_ptr<connectorHub>& hub,
                                            const http::Request& r) {
  // Byte for byte: a project stored anywhere else is not this server's to open.
  if (r.header.Get(kHeaderProjectStorage) != kProjectStorageConnector) {
    return std::unexpected(APIFailure(403, kCodeSessionRequired, kMsgProjectStorageRequired));
  }
  // The hub is asked only after the header matches, and its failure is returned as it came.
  auto session = hub->session(r);
  if (!session) return std::unexpected(std::move(session.error()));
  return connectorSource(hub, std::move(*session));
}

}  // namespace app
