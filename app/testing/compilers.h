// Compiler catalog entries for the application's tests and benchmarks, as a Connector lists
// them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/value.h"

namespace app::testing {

// A compiler entry that qualifies on "linux-amd64".
inline json::Value Compiler(std::string id = "vorn-quenn", std::string version = "1.0.0") {
  json::Value e =
      *json::Parse(R"({"available":true,"target":"web-linux-amd64",)"
                   R"("supportedProjectFormats":[1],"protocolVersion":"3",)"
                   R"("createdAt":"2026-01-01T00:00:00Z",)"
                   R"("managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}})");
  e.Obj().Set("id", json::Value::String(id));
  e.Obj().Set("version", json::Value::String(version));
  e.Obj().Set("digest", json::Value::String(std::string(64, 'a')));
  return e;
}

// The answer of "compiler.toolchains" with `entries` on `host`.
inline json::Value Catalog(std::vector<json::Value> entries, std::string host = "linux-amd64") {
  json::Value list = json::Value::NewArray();
  for (auto& e : entries) list.Arr().push_back(std::move(e));
  json::Value c = json::Value::NewObject();
  c.Obj().Set("toolchains", std::move(list));
  c.Obj().Set("hostPlatform", json::Value::String(host));
  return c;
}

}  // namespace app::testing
