// Tests only: small contract documents in the format of the built-in one, written node by node.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/stages.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace authoring::testing {

// Every test program of the stages runs with the effects of all stages registered.
inline const bool kEffectsRegistered = (RegisterEffects(), true);

class Fixture {
 public:
  // Adds node `id` of `kind`; `plan` holds more members of "x-vorn" and `schema` the schema
  // keywords beside it, both as JSON member lists without braces.
  Fixture& def(const std::string& id, std::string_view kind, std::string_view plan = "",
               std::string_view schema = "") {
    std::string node = "{";
    if (!schema.empty()) node += std::string(schema) + ",";
    node += R"("x-vorn":{"kind":")" + std::string(kind) + "\"";
    if (!plan.empty()) node += "," + std::string(plan);
    node += "}}";
    defs_[id] = node;
    return *this;
  }
  Fixture& root(const std::string& name, const std::string& id) {
    roots_[name] = id;
    return *this;
  }
  // The "tables" member: a JSON object text.
  Fixture& tables(std::string_view tables) {
    tables_ = tables;
    return *this;
  }
  // The whole document.
  std::string text() const {
    std::string out = R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
                      R"("x-vorn-format":1,"roots":{)";
    const char* sep = "";
    for (const auto& [name, id] : roots_) {
      out += sep + ("\"" + name + "\":\"" + id + "\"");
      sep = ",";
    }
    out += R"(},"effects":[],)";
    if (!tables_.empty()) out += R"("tables":)" + tables_ + ",";
    out += R"("$defs":{)";
    sep = "";
    for (const auto& [id, node] : defs_) {
      out += sep + ("\"" + id + "\":" + node);
      sep = ",";
    }
    return out + "}}";
  }
  contract load() const {
    auto c = decodeContract(text());
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : contract{};
  }

 private:
  std::map<std::string, std::string> roots_;
  std::map<std::string, std::string> defs_;
  std::string tables_;
};

inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

}  // namespace authoring::testing

namespace authoring::testing {

// What a call gave, as one comparable text: the compact JSON of a value, the text of an Issue
// ("authoring [a 0]: Required"), or "plain: " and the message of any other error.
template <class T>
std::string Outcome(const base::Result<T>& r) {
  if (r) {
    if constexpr (std::is_same_v<T, json::Value>) {
      auto text = json::Write(*r);
      return text ? *text : "unwritable";
    } else {
      return "ok";
    }
  }
  if (const Issue* issue = IssueOf(r.error())) return issue->Error();
  return "plain: " + r.error().message;
}
inline std::string Outcome(const base::Status& r) { return Outcome<void>(r); }
// The compact JSON of `v`.
inline std::string Compact(const json::Value& v) { return Outcome(base::Result<json::Value>(v)); }
// The ids of the entries of `object`'s list `list`, separated by blanks.
inline std::string ListIDs(const json::Value& object, std::string_view list) {
  std::string out;
  for (const json::Value& e : listMember(&object, list)) {
    out += std::string(out.empty() ? "" : " ") + std::string(json::TextMember(&e, "id"));
  }
  return out;
}
// The built-in contract, which a test expects to load.
inline const contract& Builtin() {
  const base::Result<contract>& c = sharedContract();
  EXPECT_TRUE(c);
  return *c;
}

// A contract whose machine configuration roots run the strict and the draft configuration check
// on any value.
inline contract ConfigurationEffects() {
  return Fixture()
      .def("unknown", "ZodUnknown")
      .def("strict", "ZodEffects",
           R"("inner":"unknown","effect":"machine-configuration","phase":"refinement")")
      .def("draft", "ZodEffects",
           R"("inner":"unknown","effect":"machine-configuration-draft","phase":"refinement")")
      .root("machineConfigurationSchema", "strict")
      .root("machineConfigurationDraftSchema", "draft")
      .load();
}

}  // namespace authoring::testing
