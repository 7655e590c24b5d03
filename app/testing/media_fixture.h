// For the tests of the image and history routes: a live server with project writes, one fake
// Connector agent holding project "p1" (lines L1 and L2, machine M2 on L2), browser requests of
// the agent's session, multipart upload bodies and the agent's image catalog.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/services/projects/project_source.h"
#include "app/testing/live_ostrel.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"

namespace app::testing {

inline constexpr char kDefaultProject[] =
    R"({"id":"p1","name":"Linea","lines":[{"id":"L1"},{"id":"L2"}],)"
    R"("machines":[{"id":"M2","lineId":"L2"}]})";

// One part of a multipart body.
struct FormPart {
  std::string name;
  std::string content;
  std::string file_name;  // "" for a plain field
};

// A multipart/form-data body with the boundary "b0undary".
inline constexpr char kFormType[] = "multipart/form-data; boundary=b0undary";
inline std::string FormBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& p : parts) {
    body += "--b0undary\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.file_name.empty()) body += "; filename=\"" + p.file_name + "\"";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--b0undary--\r\n";
}

class MediaFixture : public ::testing::Test {
 protected:
  explicit MediaFixture(
      const std::function<void(Options&, const testsupport::TempDir&)>& adjust = {})
      : o_(FastLimits(), adjust) {
    agent_ = o_.Agent();
    testsupport::FakeProject p;
    p.metadata["project.json"] = kDefaultProject;
    agent_->PutProject("p1", std::move(p));
  }

  testsupport::HttpAnswer Call(std::string method, std::string target, std::string body = "",
                               const std::string& content_type = "application/json") {
    return o_.ProjectCall(*agent_, std::move(method), std::move(target), std::move(body),
                          content_type);
  }
  // Uploads `image` as `file_name` to p1 with `fields`.
  testsupport::HttpAnswer Upload(const std::string& image, const std::string& file_name,
                                 std::vector<FormPart> fields = {{"lineId", "L1", ""}}) {
    fields.push_back({"file", image, file_name});
    return Call("POST", "/api/projects/p1/media", FormBody(fields), kFormType);
  }
  // The agent's image catalog of `project` (null when there is none).
  json::Value Catalog(const std::string& project = "p1") {
    auto p = agent_->Project(project);
    if (!p || !p->metadata.contains("media/index.json")) return json::Value();
    auto v = json::Parse(*p->metadata.at("media/index.json"));
    return v ? *v : json::Value();
  }
  // Replaces the catalog text of `project` and adds `files` to it.
  void SetCatalog(const std::string& text, std::map<std::string, std::string> files = {},
                  const std::string& project = "p1") {
    auto p = agent_->Project(project);
    p->metadata["media/index.json"] = text;
    for (auto& [name, content] : files) p->files[name] = std::move(content);
    agent_->PutProject(project, std::move(*p));
  }
  // True when the agent was asked to write anything.
  bool Wrote() const {
    for (const std::string& op : agent_->Operations()) {
      if (op == "projects.begin" || op == "projects.commit") return true;
    }
    return false;
  }
  static json::Value Parse(const std::string& text) {
    auto v = json::Parse(text);
    return v ? *v : json::Value();
  }
  static std::string CodeOf(const testsupport::HttpAnswer& a) {
    json::Value v = Parse(a.body);
    return std::string(json::TextMember(json::MemberOf(&v, "error"), "code"));
  }
  static std::string MessageOf(const testsupport::HttpAnswer& a) {
    json::Value v = Parse(a.body);
    return std::string(json::TextMember(json::MemberOf(&v, "error"), "message"));
  }

  LiveOstrel o_;
  std::unique_ptr<testsupport::FakeConnector> agent_;
};

}  // namespace app::testing
