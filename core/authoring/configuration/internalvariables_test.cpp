/*
 * Tests the per-leaf parameters, the readers of Internal records, the identity and budget checks,
 * and the runtime shape table. Three Internal fixtures over type T (a structure, a number array,
 * an array of structures) feed most cases. LeafID recomputes leaf storage ids independently, so
 * expected ids do not come from the code under test, and Shape writes the expected table records
 * with them. Internal, StringOf and ShapesOutcome build the budget and identity cases, whose
 * outcomes are compared as text, each traced by SCOPED_TRACE.
 */
#include "core/authoring/configuration/internalvariables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/testing/configuration_fixture.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/internalstate/value.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::CheckOutcome;
using testing::Compact;
using testing::J;
using testing::Outcome;

// The storage id of a leaf, computed here on its own: 128-bit FNV-1a over the root id, a zero
// byte and the leaf path, as 32 hexadecimal digits after "internal-leaf-".
std::string LeafID(std::string_view root, std::string_view path) {
  // Standard C++ has no 128-bit literal, so the two constants are parsed from decimal digits into
  // unsigned __int128.
  auto decimal = [](std::string_view digits) {
    unsigned __int128 n = 0;
    for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
  };
  unsigned __int128 h = decimal("144066263297769815596495629667062367629");
  const unsigned __int128 prime = decimal("309485009821345068724781371");
  // The zero byte separates root and path, so root "a" with path "bc" hashes differently from "ab"
  // with "c".
  std::string bytes = std::string(root) + '\0' + std::string(path);
  // Unsigned arithmetic wraps, so every step is taken modulo 2^128.
  for (unsigned char c : bytes) h = (h ^ c) * prime;
  std::string hex;
  // Digits are taken lowest nibble first and inserted at the front, giving 32 digits, most
  // significant first, with leading zeros kept.
  for (int i = 0; i < 32; ++i) {
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(h & 15)]);
    h >>= 4;
  }
  return "internal-leaf-" + hex;
}

// A structured Internal variable "motor" of type T, an Internal array "levels" of three numbers,
// an Internal array of structures "axes" and a plain variable.
constexpr char kTypes[] = R"([{"id":"T","members":[
    {"path":"speed","dataType":"Double","label":"Speed"},
    {"path":"on","dataType":"Boolean","writable":false},
    {"path":"limits","dataType":"Int32","isArray":true,"writable":false}]}])";
// "speed" gets its label "Velocità" and a minimum from memberMetadata, while "on" and "limits" are
// read-only in T; "unit", "decimals" and "groupId" are inherited by every leaf.
constexpr char kMotor[] = R"({"id":"motor","label":"Motor","kind":"text","dataType":"String",
    "structured":true,"typeId":"T","source":"internal","access":"read-write","groupId":"g",
    "unit":"mm","decimals":2,"memberMetadata":{"speed":{"label":"Velocità",
    "minimum":{"mode":"constant","value":0}}},
    "internal":{"id":"motor.state","retentive":true,
                "initialValue":{"speed":1.5,"on":true,"limits":[4,5]}}})";
// A plain array without "typeId": three scalar leaves "[0]".."[2]", read-only through the
// variable's "access".
constexpr char kLevels[] = R"({"id":"levels","label":"Levels","kind":"number",
    "dataType":"Double","isArray":true,"source":"internal","access":"read",
    "internal":{"id":"levels.root","initialValue":[1,2,3]}})";
// The metadata key "[1].speed" reaches only element 1; each element has a one-number "limits", so
// each gives one limits leaf.
constexpr char kAxes[] = R"({"id":"axes","label":"Axes","kind":"text","dataType":"String",
    "structured":true,"isArray":true,"typeId":"T","source":"internal","access":"read-write",
    "memberMetadata":{"[1].speed":{"unit":"m/s"}},
    "internal":{"id":"axes.state","initialValue":[{"speed":1,"on":false,"limits":[3]},
                                                   {"speed":2,"on":true,"limits":[7]}]}})";

// Joins the given parameter texts into one configuration whose "variableTypes" is kTypes.
json::Value Configuration(const std::vector<std::string>& parameters) {
  std::string list;
  for (const std::string& p : parameters) list += (list.empty() ? "" : ",") + p;
  return J(R"({"variableTypes":)" + std::string(kTypes) + R"(,"parameters":[)" + list + "]}");
}

// Each variable is followed by its leaves, which come in path order ("limits" before "on" before
// "speed").
TEST(InternalLeafParameters, IdsLabelsKindsAndAccess) {
  json::Value cfg = Configuration({kMotor, kLevels, kAxes});
  struct Case {
    std::string id, label, kind, dataType, access, path;
  } cases[] = {
      {"motor.limits.0", "Motor.limits[0]", "number", "Int32", "read", "limits[0]"},
      {"motor.limits.1", "Motor.limits[1]", "number", "Int32", "read", "limits[1]"},
      {"motor.on", "Motor.on", "boolean", "Boolean", "read", "on"},
      {"motor.speed", "Velocità", "number", "Double", "read-write", "speed"},
      {"levels.0", "Levels[0]", "number", "Double", "read", "[0]"},
      {"levels.1", "Levels[1]", "number", "Double", "read", "[1]"},
      {"levels.2", "Levels[2]", "number", "Double", "read", "[2]"},
      {"axes.0.on", "Axes[0].on", "boolean", "Boolean", "read", "[0].on"},
      {"axes.0.speed", "Axes[0].speed", "number", "Double", "read-write", "[0].speed"},
      {"axes.1.limits.0", "Axes[1].limits[0]", "number", "Int32", "read", "[1].limits[0]"},
      {"axes.1.on", "Axes[1].on", "boolean", "Boolean", "read", "[1].on"},
      {"axes.1.speed", "Axes[1].speed", "number", "Double", "read-write", "[1].speed"},
  };
  // The expanded list of the whole configuration, variables and leaves, in the order checked just
  // below.
  json::Value list = expandedParametersWithMetadataIdentity(cfg, false, {});
  std::string ids;
  for (const json::Value& p : list.Arr()) ids += std::string(json::TextMember(&p, "id")) + " ";
  EXPECT_EQ(ids,
            "motor motor.limits.0 motor.limits.1 motor.on motor.speed levels levels.0 levels.1 "
            "levels.2 axes axes.0.limits.0 axes.0.on axes.0.speed axes.1.limits.0 axes.1.on "
            "axes.1.speed ");
  const FirstByID byID(list.Arr());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id);
    const json::Value* leaf = byID.find(tc.id);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(json::TextMember(leaf, "label"), tc.label);
    EXPECT_EQ(json::TextMember(leaf, "kind"), tc.kind);
    EXPECT_EQ(json::TextMember(leaf, "dataType"), tc.dataType);
    EXPECT_EQ(json::TextMember(leaf, "access"), tc.access);
    const json::Value* internal = leaf->Find("internal");
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(json::TextMember(internal, "path"), tc.path);
    const std::string root(json::TextMember(internal, "rootId"));
    // The leaf's storage id must equal the independently computed one for its root and path.
    EXPECT_EQ(json::TextMember(internal, "id"), LeafID(root, tc.path));
  }
  // The variables themselves come first, as the configuration's own objects.
  EXPECT_EQ(list.Arr()[0].Identity(), cfg.Find("parameters")->Arr()[0].Identity());
}

// Index 4 is motor.speed, after motor, limits.0, limits.1 and on; the expected text shows the
// inherited unit, decimals and group, and the label and minimum from metadata.
TEST(InternalLeafParameters, OneLeafInFull) {
  json::Value cfg = Configuration({kMotor, kAxes});
  base::Result<json::Value> motor =
      expandedInternalParameters(cfg.Find("parameters")->Arr()[0], cfg, false);
  ASSERT_TRUE(motor) << motor.error().message;
  EXPECT_EQ(Compact(motor->Arr()[4]),
            R"({"access":"read-write","dataType":"Double","decimals":2,"groupId":"g",)"
            R"("id":"motor.speed","internal":{"id":")" +
                LeafID("motor.state", "speed") +
                R"(","initialValue":1.5,"path":"speed","retentive":true,"rootId":"motor.state"},)"
                R"("isArray":false,"kind":"number","label":"Velocità",)"
                R"("minimum":{"mode":"constant","value":0},"source":"internal",)"
                R"("structured":false,"unit":"mm"})");
  // An element entry reaches only its element's leaves.
  base::Result<json::Value> axes =
      expandedInternalParameters(cfg.Find("parameters")->Arr()[1], cfg, false);
  ASSERT_TRUE(axes);
  EXPECT_EQ(axes->Arr()[3].Find("unit"), nullptr);
  EXPECT_EQ(json::TextMember(&axes->Arr()[6], "unit"), "m/s");
  // The decimals of axes.1.speed, which kAxes does not set.
  EXPECT_EQ(Compact(*axes->Arr()[6].Find("decimals")), "3");
}

// Identity() compares object addresses: only with `identity` is the leaf's minimum the variable's
// own object.
TEST(InternalLeafParameters, MetadataIdentityKeepsTheVariablesObjects) {
  json::Value cfg = Configuration({kMotor});
  const json::Value& motor = cfg.Find("parameters")->Arr()[0];
  const void* minimum = motor.Find("memberMetadata")->Find("speed")->Find("minimum")->Identity();
  for (bool identity : {true, false}) {
    SCOPED_TRACE(identity);
    base::Result<json::Value> leaves = expandedInternalParameters(motor, cfg, identity);
    ASSERT_TRUE(leaves);
    const json::Value& speed = leaves->Arr()[4];
    ASSERT_EQ(json::TextMember(&speed, "id"), "motor.speed");
    EXPECT_EQ(speed.Find("minimum")->Identity() == minimum, identity);
  }
}

// Through the JSON overload the types are read first, so {"id":"T"} as types fails even with a
// valid parameter. Parameters need no "source" here.
TEST(InternalLeaves, FaultsOfTheRecords) {
  const std::string wrong = "Internal variable record has a value of the wrong JSON type at ";
  struct Case {
    std::string parameter, types, want;
  } cases[] = {
      {kLevels, kTypes, "3 leaves"},
      {R"({"id":5,"source":"internal"})", kTypes, wrong + "parameter.id"},
      {R"({"id":"v","isArray":"yes"})", kTypes, wrong + "parameter.isArray"},
      {R"({"id":"v","internal":[]})", kTypes, wrong + "parameter.internal"},
      {R"({"id":"v","internal":{"retentive":1}})", kTypes, wrong + "internal.retentive"},
      {R"({"id":"v","structured":true,"dataType":"String","typeId":"T",
           "internal":{"id":"v.state.1","initialValue":{"speed":1,"on":true,"limits":[]}}})",
       R"([{"id":"T","members":{}}])", wrong + "variableType.members"},
      {R"({"id":"v","structured":true,"dataType":"String","typeId":"T",
           "internal":{"id":"v.state.1","initialValue":{"speed":1,"on":true,"limits":[]}}})",
       R"([{"id":"T","members":[{"path":"speed","dataType":"Double","isArray":0}]}])",
       wrong + "member.isArray"},
      {kLevels, R"({"id":"T"})", wrong + "configuration.variableTypes"},
      {"7", kTypes, wrong + "parameter"},
      {kLevels, "[5]", wrong + "variableType"},
      // Keys of other names, and null, are ignored.
      {R"({"id":"v","dataType":"Int32","typeId":null,"other":[],"isArray":true,
           "internal":{"id":"v.state.1","initialValue":[1],"extra":{}}})",
       R"([{"id":"T","members":null,"more":1}])", "1 leaves"},
      // The leaves' own faults.
      {R"({"id":"v","structured":true,"dataType":"Int32","typeId":"T",
           "internal":{"id":"v.state.1","initialValue":{}}})",
       kTypes, "Internal structured roots require String catalog placeholders"},
      {R"({"id":"v","structured":true,"dataType":"String","typeId":"gone",
           "internal":{"id":"v.state.1","initialValue":{"speed":1}}})",
       kTypes, "internal structure type unresolved"},
      {R"({"id":"v","dataType":"Double","internal":{"id":"short","initialValue":1}})", kTypes,
       "invalid internal initial value or identity"},
  };
  // Each case renders as "N leaves" or as the failure message.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.parameter);
    json::Value p = J(tc.parameter), types = J(tc.types);
    auto leaves = internalParameterLeaves(p, &types);
    EXPECT_EQ(leaves ? std::to_string(leaves->size()) + " leaves" : leaves.error().message,
              tc.want);
  }
}

// The failure comes at the given path followed by "internal"; after "source" changes to "opcua"
// the same record passes.
TEST(InternalParameterShape, FailsAtTheVariablesInternalRecord) {
  json::Value types = J(kTypes);
  json::Value broken = J(R"({"id":"v","source":"internal","dataType":"Double","isArray":true,
    "internal":{"id":"v.state.1","initialValue":1}})");
  EXPECT_EQ(Outcome(validateInternalParameterShape(broken, &types, Segments{"parameters", 3})),
            "authoring [parameters 3 internal]: internal array initial value must be an array");
  broken.Obj().Set("source", json::Value::String("opcua"));
  EXPECT_EQ(Outcome(validateInternalParameterShape(broken, &types, Segments{"parameters", 3})),
            "ok");
  json::Value levels = J(kLevels);
  EXPECT_EQ(Outcome(validateInternalParameterShape(levels, &types, {})), "ok");
}

// The shape record of `p` as the runtime table writes it, leaves given as [path, dataType].
std::string Shape(std::string_view root, std::string_view variable, std::string_view dataType,
                  bool isArray, bool retentive,
                  const std::vector<std::pair<std::string, std::string>>& leaves,
                  std::string_view typeID = "") {
  // Keys are written in sorted order to match the compact output of the table.
  std::string out = R"({"dataType":")" + std::string(dataType) + R"(","id":")" + std::string(root) +
                    R"(","isArray":)" + (isArray ? "true" : "false") + R"(,"leaves":[)";
  for (size_t i = 0; i < leaves.size(); ++i) {
    out += (i ? "," : "") + std::string(R"({"dataType":")") + leaves[i].second + R"(","path":")" +
           leaves[i].first + R"(","storageId":")" + LeafID(root, leaves[i].first) + R"("})";
  }
  out += std::string(R"(],"retentive":)") + (retentive ? "true" : "false");
  if (!typeID.empty()) out += R"(,"typeId":")" + std::string(typeID) + R"(")";
  return out + R"(,"variableId":")" + std::string(variable) + R"("})";
}

// The duplicate "z-feature" and the number 7 show features being sorted, kept once and read as
// text.
TEST(InternalShapes, ExactRuntimeTable) {
  json::Value document =
      J(R"({"options":{"configuration":)" + Compact(Configuration({kMotor, kLevels, kAxes})) +
        R"(,"runtime":{"requiredFeatures":["z-feature","a-feature",
                             "z-feature",7]}}})");
  // The document's compact text before compiling, to prove the input is not modified.
  const std::string before = Compact(document);
  base::Result<json::Value> compiled = compileInternalShapes(document);
  ASSERT_TRUE(compiled) << compiled.error().message;
  EXPECT_EQ(Compact(document), before);
  const json::Value* runtime = compiled->Find("options")->Find("runtime");
  EXPECT_EQ(Compact(*runtime->Find("internalShapes")),
            R"({"roots":[)" +
                Shape("motor.state", "motor", "String", false, true,
                      {{"limits[0]", "Int32"},
                       {"limits[1]", "Int32"},
                       {"on", "Boolean"},
                       {"speed", "Double"}},
                      "T") +
                "," +
                Shape("levels.root", "levels", "Double", true, false,
                      {{"[0]", "Double"}, {"[1]", "Double"}, {"[2]", "Double"}}) +
                "," +
                Shape("axes.state", "axes", "String", true, false,
                      {{"[0].limits[0]", "Int32"},
                       {"[0].on", "Boolean"},
                       {"[0].speed", "Double"},
                       {"[1].limits[0]", "Int32"},
                       {"[1].on", "Boolean"},
                       {"[1].speed", "Double"}},
                      "T") +
                R"(],"version":1})");
  // Other features stay, sorted and each once; an entry that is no text counts as "".
  EXPECT_EQ(Compact(*runtime->Find("requiredFeatures")),
            R"(["","a-feature","runtime-internal-composites-v1","z-feature"])");
}

// Cases: no runtime, and a feature without a table, come back unchanged; a stale table is removed
// along with its feature; a null table is left as it is; an empty table is removed and an empty
// feature list written.
TEST(InternalShapes, ScalarsOnlyRemoveAStaleTable) {
  const char kScalar[] = R"({"id":"s","dataType":"Double","source":"internal",
    "internal":{"id":"scalar.root","initialValue":1}})";
  struct Case {
    const char* runtime;
    const char* want;  // the runtime after compiling; "same" when the document comes back as it is
  } cases[] = {
      {"", "same"},
      {R"(,"runtime":{"requiredFeatures":["runtime-internal-composites-v1"]})", "same"},
      {R"(,"runtime":{"internalShapes":{"version":1,"roots":[]},
          "requiredFeatures":["runtime-internal-composites-v1","b","a","b"]})",
       R"({"requiredFeatures":["a","b"]})"},
      {R"(,"runtime":{"internalShapes":null,"requiredFeatures":["a"]})", "same"},
      {R"(,"runtime":{"internalShapes":{}})", R"({"requiredFeatures":[]})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.runtime);
    json::Value document = J(R"({"options":{"configuration":{"parameters":[)" +
                             std::string(kScalar) + "]}" + tc.runtime + "}}");
    const std::string before = Compact(document);
    base::Result<json::Value> compiled = compileInternalShapes(document);
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ(Compact(document), before);
    if (std::string_view(tc.want) == "same") {
      // The same identity means no copy was made.
      EXPECT_EQ(compiled->Identity(), document.Identity());
    } else {
      EXPECT_NE(compiled->Identity(), document.Identity());
      EXPECT_EQ(Compact(*compiled->Find("options")->Find("runtime")), tc.want);
    }
  }
  // Without a configuration there is nothing to do.
  json::Value bare = J(R"({"options":{"runtime":{"internalShapes":{}}}})");
  base::Result<json::Value> same = compileInternalShapes(bare);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Identity(), bare.Identity());
  // A new runtime object is made for the table.
  json::Value fresh =
      J(R"({"options":{"configuration":{"parameters":[)" + std::string(kLevels) + R"(]}}})");
  base::Result<json::Value> made = compileInternalShapes(fresh);
  ASSERT_TRUE(made);
  EXPECT_EQ(Compact(*made->Find("options")->Find("runtime")->Find("requiredFeatures")),
            R"(["runtime-internal-composites-v1"])");
  EXPECT_EQ(fresh.Find("options")->Find("runtime"), nullptr);
}

// An Internal parameter with `id`, root storage id `root`, data type and initial value.
std::string Internal(std::string_view id, std::string_view root, std::string_view dataType,
                     const std::string& initial, bool array = false) {
  // Builds a parameter with no "typeId"; `array` makes it an array of the initial value's
  // elements.
  return R"({"id":")" + std::string(id) + R"(","dataType":")" + std::string(dataType) +
         R"(","source":"internal","isArray":)" + (array ? "true" : "false") +
         R"(,"internal":{"id":")" + std::string(root) + R"(","initialValue":)" + initial + "}}";
}

// A JSON string whose compact form takes `bytes` bytes.
std::string StringOf(size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; }

// Without "variableTypes" and with an empty path, errors read "authoring [parameters]: ...".
std::string ShapesOutcome(const std::vector<std::string>& parameters) {
  json::Value cfg = J(R"({"parameters":[)" + [&] {
    std::string list;
    for (const std::string& p : parameters) list += (list.empty() ? "" : ",") + p;
    return list;
  }() + "]}");
  base::Result<json::Value> shapes = internalConfigurationShapes(cfg, {});
  return shapes ? std::to_string(shapes->Arr().size()) + " shapes" : Outcome(shapes);
}

TEST(InternalShapes, Budgets) {
  const std::string values = "authoring [parameters]: Internal machine value budget exceeded";
  // 4,096 leaves: sixteen arrays of 256 numbers.
  std::string numbers = "[0";
  // 256 zeros: 256 leaves of one byte each, so sixteen arrays give 4096 leaves and 4096 bytes.
  for (int i = 1; i < 256; ++i) numbers += ",0";
  numbers += "]";
  std::vector<std::string> leaves;
  for (int i = 0; i < 16; ++i) {
    leaves.push_back(Internal("a" + std::to_string(i), "array.root" + std::to_string(i), "Int32",
                              numbers, true));
  }
  EXPECT_EQ(ShapesOutcome(leaves), "16 shapes");
  // A 4097th leaf exceeds the leaf budget.
  leaves.push_back(Internal("one", "one.more.leaf", "Int32", "1"));
  EXPECT_EQ(ShapesOutcome(leaves), values);

  // 1,048,576 bytes of initial values: sixteen texts of 65,536 bytes.
  std::vector<std::string> texts;
  // Sixteen scalar texts of 65536 bytes total exactly 1048576 value bytes; no composite, so no
  // shapes.
  for (int i = 0; i < 16; ++i) {
    texts.push_back(Internal("t" + std::to_string(i), "text.root" + std::to_string(i), "String",
                             StringOf(65536)));
  }
  EXPECT_EQ(ShapesOutcome(texts), "0 shapes");
  // The same bytes with the last text inside a composite: the values pass, and its shape record
  // pushes the shared budget over.
  texts.back() = Internal("t15", "text.root15", "String", "[" + StringOf(65536) + "]", true);
  EXPECT_EQ(ShapesOutcome(texts),
            "authoring [parameters]: Internal composite shape and initial-value budget exceeded");
  // One byte more in the values alone exceeds the value budget.
  texts.back() = Internal("t15", "text.root15", "String", StringOf(65537));
  EXPECT_EQ(ShapesOutcome(texts), values);

  // Shapes and values together: one composite of one leaf ("1", one byte) and texts that fill
  // the rest exactly.
  const std::string composite = Internal("c", "composite.root", "Int32", "[1]", true);
  json::Value alone = J(R"({"parameters":[)" + composite + "]}");
  base::Result<json::Value> shapes = internalConfigurationShapes(alone, {});
  ASSERT_TRUE(shapes);
  // The composite's leaf "1" takes one byte, so `rest` is what the texts may still fill to reach
  // the budget exactly.
  size_t rest = 1048576 - internalstate::JSON(*shapes).size() - 1;
  std::vector<std::string> full{composite};
  for (int i = 0; rest > 0; ++i) {
    // Taking 65536 only while at least 65538 remain leaves a last chunk of at least two bytes,
    // which StringOf needs for its quotes.
    const size_t bytes = rest >= 65536 + 2 ? 65536 : rest;
    full.push_back(Internal("f" + std::to_string(i), "fill.root" + std::to_string(i), "String",
                            StringOf(bytes)));
    rest -= bytes;
  }
  EXPECT_EQ(ShapesOutcome(full), "1 shapes");
  // One more byte of value: the values alone stay within budget, but shapes plus values go over.
  full.push_back(Internal("g", "one.more.byte", "Int32", "1"));
  EXPECT_EQ(ShapesOutcome(full),
            "authoring [parameters]: Internal composite shape and initial-value budget exceeded");
}

TEST(InternalShapes, StorageIdentityFaults) {
  // The storage id of the first leaf of a composite rooted at "first.root".
  const std::string overlap = LeafID("first.root", "[0]");
  struct Case {
    const char* what;
    std::vector<std::string> parameters;
    std::string want;
  } cases[] = {
      {"two composites share a root",
       {Internal("a", "same.root", "Int32", "[1]", true),
        Internal("b", "same.root", "Int32", "[2]", true)},
       "authoring [parameters]: Duplicate Internal root storage identity"},
      {"a scalar and a composite share a root",
       {Internal("a", "same.root", "Int32", "1"), Internal("b", "same.root", "Int32", "[2]", true)},
       "authoring [parameters]: Duplicate Internal root storage identity"},
      {"a scalar takes the storage id of a leaf",
       {Internal("a", "first.root", "Int32", "[1]", true), Internal("b", overlap, "Int32", "2")},
       "authoring [parameters]: Duplicate internal leaf storage identity"},
      {"a composite root takes the storage id of a leaf",
       {Internal("a", "first.root", "Int32", "[1]", true),
        Internal("b", overlap, "Int32", "[2]", true)},
       "authoring [parameters]: Internal root storage identity overlaps a scalar leaf"},
      {"a leaf fault names the entry",
       {Internal("a", "first.root", "Int32", "[1]", true),
        Internal("b", "second.root", "Int32", "[\"x\"]", true)},
       "authoring [parameters 1 internal]: internal leaf [0] does not match Int32"},
      {"other variables are not walked",
       {R"({"id":"x","source":"opcua","internal":5})", Internal("a", "first.root", "Int32", "1")},
       "0 shapes"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(ShapesOutcome(tc.parameters), tc.want);
  }
  // The same duplicate root through compileInternalShapes, with its path prefixed by options and
  // configuration.
  json::Value document = J(R"({"options":{"configuration":{"parameters":[)" +
                           cases[0].parameters[0] + "," + cases[0].parameters[1] + "]}}}");
  EXPECT_EQ(Outcome(compileInternalShapes(document)),
            "authoring [options configuration parameters]: Duplicate Internal root storage "
            "identity");
}

// The configuration check reports shape faults with the same messages and paths.
TEST(InternalShapes, TheConfigurationCheckReportsThem) {
  struct Case {
    std::string configuration, want;
  } cases[] = {
      {[] {
         json::Value cfg = Configuration({kMotor, kLevels, kAxes});
         // Adds the group "g" that kMotor names.
         cfg.Obj().Set("variableGroups", J(R"([{"id":"g"}])"));
         return Compact(cfg);
       }(),
       "ok"},
      {R"({"parameters":[)" + Internal("a", "same.root", "Int32", "[1]", true) + "," +
           Internal("b", "same.root", "Int32", "[1]", true) + "]}",
       "authoring [parameters]: Duplicate Internal root storage identity"},
      {R"({"parameters":[{"id":"p"},)" + Internal("a", "a.root.1", "Int32", "[1.5]", true) + "]}",
       "authoring [parameters 1 internal]: internal leaf [0] does not match Int32"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.configuration);
    EXPECT_EQ(CheckOutcome(tc.configuration), tc.want);
  }
}

}  // namespace
}  // namespace authoring
