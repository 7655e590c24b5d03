/*
 * Tests the authoring form on single machines and on top-level members. Each case checks that the
 * input document is left unchanged, and that applying Authoring to its own output gives the same
 * document. A further test covers History, which keeps identifiers and connection details while
 * leaving out password members and toolchainLock.
 */
#include "core/projectdoc/authoring.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectdoc/history.h"
#include "core/projectdoc/testing/documents.h"
#include "core/projectdoc/value.h"

namespace projectdoc {
namespace {

using testing::J;
using testing::W;

// Each case wraps one machine in {"machines":[...]} and compares only the written machines array.
TEST(Authoring, Machines) {
  struct Case {
    const char* name;
    const char* machine;
    const char* want;
  } cases[] = {
      {"no config", R"({"id":"m"})", R"({"id":"m"})"},
      {"no configuration",
       R"({"config":{"options":{"hmi":{"manuals":1}},"signals":[{"id":"s"}],)"
       R"("privateOptions":{"configurationBuilder":{"managedSignalIds":["s"]}}}})",
       R"({"config":{"options":{"hmi":{"manuals":1}},"privateOptions":{"configurationBuilder":)"
       R"({"managedSignalIds":["s"]}},"signals":[{"id":"s"}]}})"},
      {"null configuration", R"({"config":{"options":{"configuration":null,"hmi":{"manuals":1}}}})",
       R"({"config":{"options":{"configuration":null,"hmi":{"manuals":1}}}})"},
      {"managed signals and generated hmi go",
       R"({"config":{"options":{"configuration":{},"hmi":{"manuals":1,"parameters":2,"sensors":3,)"
       R"("pages":4}},"signals":[{"id":"s1"},{"id":"s2"},{"name":"no id"},"text",{"id":7}],)"
       R"("commands":[{"id":"c1"}],"privateOptions":{"configurationBuilder":{"managedSignalIds":)"
       R"(["s1",3],"keep":true}}}})",
       R"({"config":{"commands":[{"id":"c1"}],"options":{"configuration":{},"hmi":{"pages":4}},)"
       R"("privateOptions":{"configurationBuilder":{"keep":true}},"signals":[{"id":"s2"},)"
       R"({"name":"no id"},"text",{"id":7}]}})"},
      {"empty text listed as managed drops elements without id",
       R"({"config":{"options":{"configuration":{}},"signals":[{"id":"s"},{"name":"x"},1],)"
       R"("privateOptions":{"configurationBuilder":{"managedSignalIds":[""]}}}})",
       R"({"config":{"options":{"configuration":{}},"privateOptions":{"configurationBuilder":{}},)"
       R"("signals":[{"id":"s"}]}})"},
      {"managed commands without a builder",
       R"({"config":{"options":{"configuration":1},"commands":[{"id":"c"}]}})",
       R"({"config":{"commands":[{"id":"c"}],"options":{"configuration":1}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value doc = J(std::string(R"({"machines":[)") + c.machine + "]}");
    std::string before = W(doc);
    json::Value a = Authoring(doc);
    EXPECT_EQ(W(*a.Find("machines")), std::string("[") + c.want + "]");
    // Authoring must not change its argument, because it works on a copy.
    EXPECT_EQ(W(doc), before);
    // Applying it a second time changes nothing, since there is nothing left to remove.
    EXPECT_TRUE(Same(Authoring(a), a));
  }
}

TEST(Authoring, TopLevelMembers) {
  json::Value doc = J(R"({"id":"p","revision":3,"updatedAt":"t","editor":{},"location":"l",)"
                      R"("toolchainLock":{},"mediaAssets":[],"globalPages":[],"machines":5})");
  // A "machines" value that is not an array is kept as it is.
  EXPECT_EQ(W(Authoring(doc)), R"({"globalPages":[],"id":"p","machines":5})");
  // A document that is not an object comes back unchanged.
  EXPECT_EQ(W(Authoring(J("[1]"))), "[1]");
}

TEST(History, KeepsListedMembers) {
  json::Value doc = J(R"({
    "id":"p","name":"n","globalPages":[1],"toolchainLock":{"digest":"d"},"toolchain":{"id":"t"},
    "profiles":[{"id":"d1","host":"h","password":"x","allLines":true},"odd"],
    "connections":[{"id":"c","endpointUrl":"opc.tcp://x","username":"u","password":"secret"}],
    "recipeStorage":{"main":{"mode":"db","host":"h","port":1,"database":"d","username":"u",
                             "password":"p"},"flag":true},
    "machines":[]})");
  // Passwords in profiles, connections and recipeStorage.main are removed, as is toolchainLock. A
  // non-object profile such as "odd" is kept.
  json::Value h = History(doc);
  EXPECT_EQ(W(h),
            R"({"connections":[{"endpointUrl":"opc.tcp://x","id":"c","username":"u"}],"id":"p",)"
            R"("machines":[],"name":"n","profiles":[{"allLines":true,"host":"h","id":"d1"},)"
            R"("odd"],"recipeStorage":{"flag":true,"main":{"database":"d","host":"h","mode":"db",)"
            R"("port":1,"username":"u"}},"toolchain":{"id":"t"}})");
  EXPECT_TRUE(Same(History(h), h));
  // When profiles is an object rather than an array, the password inside it is left in place.
  EXPECT_EQ(W(History(J(R"({"profiles":{"a":{"password":1}}})"))),
            R"({"profiles":{"a":{"password":1}}})");
}

}  // namespace
}  // namespace projectdoc
