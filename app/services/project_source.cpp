/*
 * Checks and parses project source documents, turning core validation errors into API failures,
 * and opens the Connector source that a request asks for. sourceChecks keeps one parse result per
 * distinct document, keyed by the SHA-256 of its compact JSON, so a validation followed by a parse
 * of the same document runs the parser once. The *With helpers use such a cache when they are
 * given one and parse directly otherwise. projectSource admits only requests whose storage header
 * names the Connector and that the hub maps to a session.
 */
#include "app/services/project_source.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "app/services/connector.h"
#include "app/services/connector_source.h"
#include "app/services/reply.h"
#include "core/base/hash.h"
#include "core/json/write.h"
#include "core/projectsource/error.h"
#include "core/projectsource/source.h"

namespace app {

projectsource::WholeNumber number(const json::Value& v) { return projectsource::number(v); }

projectsource::WholeNumber number(const json::Value* v) {
  return v ? projectsource::number(*v) : projectsource::WholeNumber{};
}

// At the largest int64 there is no next revision, so this answers 409 instead of overflowing; any
// smaller value gains one, e.g. 41 becomes 42.
base::Result<int64_t> nextRevision(int64_t cur) {
  if (cur == std::numeric_limits<int64_t>::max()) {
    return std::unexpected(APIFailure(409, kCodeRevisionExhausted, kMsgRevisionExhausted));
  }
  return cur + 1;
}

// An error that carries a projectsource::Error becomes an API failure with its status, code,
// message and details; any other error is returned unchanged.
base::Error projectValidationError(base::Error e) {
  const projectsource::Error* p = projectsource::ErrorOf(e);
  if (!p) return e;
  return APIFailure(p->Status, p->Code, p->Message, p->Details);
}

base::Status validateProjectSource(const json::Value& document) {
  if (auto s = projectsource::Validate(document); !s) {
    return std::unexpected(projectValidationError(std::move(s.error())));
  }
  return {};
}

base::Status validateOperationalProjectSource(const json::Value& document) {
  if (auto s = projectsource::ValidateOperational(document); !s) {
    return std::unexpected(projectValidationError(std::move(s.error())));
  }
  return {};
}

base::Result<json::Value> parseProjectSource(const json::Value& document) {
  auto parsed = projectsource::Parse(document);
  if (!parsed) return std::unexpected(projectValidationError(std::move(parsed.error())));
  return parsed;
}

// Documents that serialise to the same compact text share one entry, so member order matters to
// the key. When serialisation fails there is no entry, and callers fall back to an uncached run.
// runs_ grows only when a parse actually runs.
sourceChecks::checked* sourceChecks::entry(const json::Value& document) {
  auto text = json::Write(document, json::kCompact);
  if (!text) return nullptr;
  std::string key = base::Sha256Hex(*text);
  if (auto at = done_.find(key); at != done_.end()) return &at->second;
  ++runs_;
  checked c;
  // One run serves both: a parse is the validation plus the normalised copy.
  if (auto parsed = parseProjectSource(document)) {
    c.normalised = std::move(*parsed);
  } else {
    c.status = std::unexpected(std::move(parsed.error()));
  }
  return &done_.emplace(std::move(key), std::move(c)).first->second;
}

base::Status sourceChecks::validate(const json::Value& document) {
  checked* c = entry(document);
  // Without an entry the document is validated on its own; with one, the cached status is returned
  // without running anything.
  return c ? c->status : validateProjectSource(document);
}

// The normalised copy is handed out once and then cleared, so a second parse of the same document
// parses again and counts another run. A cached failure is returned every time.
base::Result<json::Value> sourceChecks::parse(const json::Value& document) {
  checked* c = entry(document);
  if (c == nullptr) return parseProjectSource(document);
  if (!c->status) return std::unexpected(c->status.error());
  if (!c->normalised) {
    ++runs_;
    return parseProjectSource(document);
  }
  json::Value out = std::move(*c->normalised);
  c->normalised.reset();
  return out;
}

base::Status validateProjectSourceWith(sourceChecks* checks, const json::Value& document) {
  return checks ? checks->validate(document) : validateProjectSource(document);
}

base::Result<json::Value> parseProjectSourceWith(sourceChecks* checks,
                                                 const json::Value& document) {
  return checks ? checks->parse(document) : parseProjectSource(document);
}

base::Result<connectorSource> projectSource(const std::shared_ptr<connectorHub>& hub,
                                            const http::Request& r) {
  // Byte for byte: a project stored anywhere else is not this server's to open.
  if (r.header.Get(kHeaderProjectStorage) != kProjectStorageConnector) {
    return std::unexpected(APIFailure(403, kCodeSessionRequired, kMsgProjectStorageRequired));
  }
  // The hub decides the session; its error is passed on as it stands.
  auto session = hub->session(r);
  if (!session) return std::unexpected(std::move(session.error()));
  return connectorSource(hub, std::move(*session));
}

}  // namespace app
