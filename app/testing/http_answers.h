// Small readers and writers shared by the route tests: an answer's error code and a file written
// with its parent folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/member.h"
#include "core/json/parse.h"
#include "tests/support/httpclient.h"

namespace app::testing {

// The "error.code" of an answer; "" when the body is not JSON.
inline std::string CodeOf(const testsupport::HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(json::TextMember(json::MemberOf(&*v, "error"), "code")) : "";
}

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace app::testing
