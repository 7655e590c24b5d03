/*
 * Tests the field-rule interpreter checkSourceFields and the communication-settings check
 * validateConnectionCommunication by comparing each result, rendered by Show, with "ok" or with a
 * Content string built from a JSON path and a message. Each test holds a table of cases and runs
 * them in one loop under SCOPED_TRACE, so a failure names its case. CheckOne wraps a single rule
 * in a one-entry table, which lets each kind and flag be tried alone. The other tests pin down the
 * order in which violations are reported, that the checked object comes back as the same value,
 * and how communication settings are decoded before their ranges are checked.
 */
#include "core/projectsource/internal/fields.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using enum SourceKind;
using testing::Content;
using testing::J;
using testing::Show;

// Builds a text value directly instead of parsing JSON as J does, so cases can hold empty text,
// blanks and byte sequences that are not valid UTF-8.
json::Value S(std::string_view s) { return json::Value::String(s); }

// `value` as the only member "f" of an object checked against {"f": rule}, not strict.
std::string CheckOne(const sourceField& rule, const json::Value& value) {
  // The table names only "f" and the object holds only "f", so no other member can trip a required
  // or strict check; every error path therefore ends in "f" under ("x", 1).
  const NamedField table[] = {{"f", rule}};
  json::Value object = json::Value::NewObject();
  object.Obj().Set("f", value);
  // strict is false here, so only the rule's own kind and flags decide the outcome.
  return Show(checkSourceFields(object, SourcePath{"x", 1}, table, false));
}

TEST(SourceFields, EveryKindWithEveryFlag) {
  // Every failing case in this table expects this same error, "Valore non valido" at the member's
  // path, so the table tells pass from fail but not which step refused.
  const std::string invalid = Content(R"(["x",1,"f"])", "Valore non valido");
  // 120 characters is the identifier pattern's greatest length: one leading character plus at most
  // 119 more, so id120 passes and id120 + "a" fails.
  const std::string id120(120, 'a');
  // A 4096-byte absolute path, exactly at the maximum of 4096 used below; one more character goes
  // past it.
  const std::string path4096 = "/" + std::string(4095, 'p');
  struct Case {
    const char* name;
    sourceField rule;
    json::Value value;
    bool ok;
  };
  // Worked numbers for maximum 3: "\U0001F600a" is a surrogate pair plus one unit, 3 units, and
  // passes, while two emoji make 4 and fail; the expected results count each invalid byte as one
  // unit, so three pass and four fail. Ports accept 22.0 and 2.2e1 as the whole number 22. A
  // position of 9223372036854775807 passes but 1e30 does not.
  const Case cases[] = {
      {"string", {.kind = kString}, S("a"), true},
      {"string empty", {.kind = kString}, S(""), true},
      {"string number", {.kind = kString}, J("1"), false},
      {"string null", {.kind = kString}, J("null"), false},
      {"string null nullable", {.kind = kString, .nullable = true}, J("null"), true},
      {"nullable still checks a value", {.kind = kString, .nullable = true}, J("1"), false},
      // nonempty, with and without trim.
      {"nonempty blanks", {.kind = kString, .nonempty = true}, S("  "), true},
      {"trim nonempty blanks",
       {.kind = kString, .trim = true, .nonempty = true},
       S(" \ufeff "),
       false},
      {"trim nonempty text", {.kind = kString, .trim = true, .nonempty = true}, S(" a "), true},
      {"nonempty empty", {.kind = kString, .nonempty = true}, S(""), false},
      // maximum counts UTF-16 units after the trim.
      {"maximum at", {.kind = kString, .maximum = 3}, S("abc"), true},
      {"maximum past", {.kind = kString, .maximum = 3}, S("abcd"), false},
      {"maximum astral", {.kind = kString, .maximum = 3}, S("\U0001F600a"), true},
      {"maximum two astral", {.kind = kString, .maximum = 3}, S("\U0001F600\U0001F600"), false},
      {"maximum invalid bytes", {.kind = kString, .maximum = 3}, S("\xff\xfe\xff"), true},
      {"maximum four invalid bytes", {.kind = kString, .maximum = 3}, S("\xff\xfe\xff\xfe"), false},
      {"maximum untrimmed", {.kind = kString, .maximum = 3}, S(" abc "), false},
      {"maximum trimmed", {.kind = kString, .maximum = 3, .trim = true}, S(" abc "), true},
      // choices: exact, after the trim, no partial or joined match.
      {"choice", {.kind = kString, .choices = "ssh|local"}, S("local"), true},
      {"choice case", {.kind = kString, .choices = "ssh|local"}, S("SSH"), false},
      {"choice empty", {.kind = kString, .choices = "ssh|local"}, S(""), false},
      {"choice joined", {.kind = kString, .choices = "ssh|local"}, S("ssh|local"), false},
      {"choice prefix", {.kind = kString, .choices = "ssh|local"}, S("ss"), false},
      {"choice trimmed", {.kind = kString, .choices = "ssh|local", .trim = true}, S(" ssh "), true},
      {"choice untrimmed", {.kind = kString, .choices = "ssh|local"}, S(" ssh"), false},
      // id
      {"id", {.kind = kId}, S("Line_1.a-b"), true},
      {"id 120", {.kind = kId}, S(id120), true},
      {"id 121", {.kind = kId}, S(id120 + "a"), false},
      {"id leading hyphen", {.kind = kId}, S("-a"), false},
      {"id blank inside", {.kind = kId}, S("a b"), false},
      {"id blanks around", {.kind = kId}, S(" a "), false},
      {"id blanks around trimmed", {.kind = kId, .trim = true}, S(" a "), true},
      {"id empty", {.kind = kId}, S(""), false},
      {"id number", {.kind = kId}, J("12"), false},
      // uuid: the 36-character form, either case
      {"uuid", {.kind = kUUID}, S("0f8fad5b-d9cb-469f-a165-70867728950e"), true},
      {"uuid upper", {.kind = kUUID}, S("0F8FAD5B-D9CB-469F-A165-70867728950E"), true},
      {"uuid braces", {.kind = kUUID}, S("{0f8fad5b-d9cb-469f-a165-70867728950e}"), false},
      {"uuid urn", {.kind = kUUID}, S("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"), false},
      {"uuid 32 digits", {.kind = kUUID}, S("0f8fad5bd9cb469fa16570867728950e"), false},
      {"uuid not hex", {.kind = kUUID}, S("0f8fad5b-d9cb-469f-a165-70867728950g"), false},
      // path
      {"path", {.kind = kPath}, S("/etc/vorn config.json"), true},
      {"path root", {.kind = kPath}, S("/"), true},
      {"path relative", {.kind = kPath}, S("etc/x"), false},
      {"path tab", {.kind = kPath}, S("/a\tb"), false},
      {"path delete", {.kind = kPath}, S("/a\x7f"), false},
      {"path at maximum", {.kind = kPath, .maximum = 4096}, S(path4096), true},
      {"path past maximum", {.kind = kPath, .maximum = 4096}, S(path4096 + "p"), false},
      // ids: no text checks
      {"ids empty", {.kind = kIds}, J("[]"), true},
      {"ids", {.kind = kIds}, J(R"(["a","B.1"])"), true},
      {"ids number", {.kind = kIds}, J(R"(["a",1])"), false},
      {"ids hyphen first", {.kind = kIds}, J(R"(["-a"])"), false},
      {"ids blanks", {.kind = kIds, .trim = true}, J(R"([" a"])"), false},
      {"ids text", {.kind = kIds}, S("a"), false},
      // bool
      {"bool", {.kind = kBool}, J("false"), true},
      {"bool text", {.kind = kBool}, S("true"), false},
      {"bool number", {.kind = kBool}, J("1"), false},
      // port: a whole number 1..65535 in any form
      {"port", {.kind = kPort}, J("22"), true},
      {"port 22.0", {.kind = kPort}, J("22.0"), true},
      {"port 2.2e1", {.kind = kPort}, J("2.2e1"), true},
      {"port int", {.kind = kPort}, json::Value::Int(65535), true},
      {"port double", {.kind = kPort}, json::Value::Double(1.0), true},
      {"port 0", {.kind = kPort}, J("0"), false},
      {"port 65536", {.kind = kPort}, J("65536"), false},
      {"port fraction", {.kind = kPort}, J("22.5"), false},
      {"port text", {.kind = kPort}, S("22"), false},
      // position: a whole number from 0
      {"position 0", {.kind = kPosition}, J("0"), true},
      {"position 2.0", {.kind = kPosition}, J("2.0"), true},
      {"position huge", {.kind = kPosition}, J("9223372036854775807"), true},
      {"position -1", {.kind = kPosition}, J("-1"), false},
      {"position fraction", {.kind = kPosition}, J("1.5"), false},
      {"position beyond", {.kind = kPosition}, J("1e30"), false},
  };
  for (const Case& c : cases) {
    // All cases share the one EXPECT_EQ below, so the trace is what names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckOne(c.rule, c.value), c.ok ? "ok" : invalid);
  }
}

// "id" and "name" are required, so the ordering cases can show that missing members are reported
// before bad values; "communication" hands its value to validateConnectionCommunication, whose own
// message must come through unchanged.
constexpr NamedField kTable[] = {
    {"id", {.kind = kId, .required = true}},
    {"name", {.kind = kString, .trim = true, .required = true, .nonempty = true}},
    {"port", {.kind = kPort}},
    {"communication", {.kind = kCommunication}},
};

// The cases trace the order of checks: object shape, then absent required members, then members in
// key order, where strict refuses members without a rule and kinds refuse values. In "required
// first", "id":"-" and "port":0 are both bad, yet the absent "name" is reported. In "unknown
// strict in key order", "ax" sorts before "id" and "notes", so it is reported even though it is
// written last.
TEST(SourceFields, ReportsTheFirstViolationInItsOrder) {
  struct Case {
    const char* name;
    const char* object;
    bool strict;
    std::string want;
  };
  // A null "name" counts as present for the required check but then fails the string kind, since
  // that rule is not nullable.
  const Case cases[] = {
      {"valid", R"({"id":"a","name":"n","port":1})", true, "ok"},
      {"not an object", "[]", false, Content(R"(["p",0])", "Oggetto richiesto")},
      {"null", "null", false, Content(R"(["p",0])", "Oggetto richiesto")},
      // Every required member before any value: "id" is bad and "port" too, "name" is missing.
      {"required first", R"({"id":"-","port":0})", false,
       Content(R"(["p",0,"name"])", "Campo richiesto")},
      {"required null is present", R"({"id":"a","name":null})", false,
       Content(R"(["p",0,"name"])", "Valore non valido")},
      // Then the members in key order.
      {"key order", R"({"id":"a","name":" ","port":0})", false,
       Content(R"(["p",0,"name"])", "Valore non valido")},
      {"unknown passes", R"({"id":"a","name":"n","notes":1})", false, "ok"},
      {"unknown strict", R"({"id":"a","name":"n","notes":1,"port":0})", true,
       Content(R"(["p",0,"notes"])", "Campo non supportato")},
      {"unknown strict in key order", R"({"id":"a","name":"n","notes":1,"ax":[]})", true,
       Content(R"(["p",0,"ax"])", "Campo non supportato")},
      // A communication failure keeps its own message and path.
      {"communication", R"({"id":"a","name":"n","communication":null})", false,
       Content(R"(["p",0,"communication"])", "Oggetto impostazioni comunicazione richiesto")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each object text is parsed anew by J, and the path ("p", 0) prefixes every expected error.
    EXPECT_EQ(Show(checkSourceFields(J(c.object), SourcePath{"p", 0}, kTable, c.strict)), c.want);
  }
}

// Trimming only shapes what the checks see: the result must point at the very object passed in,
// and its texts must keep their blanks.
TEST(SourceFields, ReturnsTheSameObjectUnchanged) {
  json::Value object = J(R"({"id":" a","name":" n "})");
  const NamedField table[] = {{"id", {.kind = kId, .trim = true}},
                              {"name", {.kind = kString, .trim = true}}};
  // strict is true, and both members have rules, so nothing is refused for being unknown.
  base::Result<const json::Value*> r = checkSourceFields(object, SourcePath(), table, true);
  ASSERT_TRUE(r) << Show(r);
  // Identity compares which value is held rather than its contents, proving the result is the
  // input and not a copy.
  EXPECT_EQ((*r)->Identity(), object.Identity());
  // The written form still holds " a" and " n ", so the trim changed nothing in the document.
  EXPECT_EQ(testing::W(object), R"({"id":" a","name":" n "})");
}

// The value is decoded strictly as a whole, and only a fully decoded object has its ranges
// checked; every expected error sits at the communication path.
TEST(ConnectionCommunication, DecodesStrictlyThenChecksRangesInTableOrder) {
  const std::string at = R"(["connections",0,"communication"])";
  const std::string invalid = Content(at, "Impostazioni comunicazione non valide");
  // Range failures differ only in message, so this builds them at the shared path.
  auto range = [&](std::string_view message) { return Content(at, message); };
  struct Case {
    const char* name;
    json::Value value;
    std::string want;
  };
  // "all at their bounds" sets each of the eight settings to one end of its range.
  // 9223372036854775807 fits 64 bits, decodes, and only then fails 1..4096, while
  // 9223372036854775808 is one past that and fails decoding with the generic message. Null members
  // are found first, so "z":null is reported even though the undeclared "a" comes before it.
  const Case cases[] = {
      {"empty", J("{}"), "ok"},
      {"all at their bounds",
       J(R"({"pollIntervalMs":50,"requestTimeoutMs":60000,"maxNodesPerRead":1,
             "maxNodesPerWrite":4096,"reconnectFailureThreshold":100,"reconnectDelayMs":50,
             "writeRetryCount":0,"writeRetryDelayMs":2000})"),
       "ok"},
      {"null", J("null"), Content(at, "Oggetto impostazioni comunicazione richiesto")},
      {"list", J("[]"), Content(at, "Oggetto impostazioni comunicazione richiesto")},
      {"below", J(R"({"pollIntervalMs":49})"),
       range("connection communication.pollIntervalMs is outside 50..60000")},
      {"above", J(R"({"writeRetryDelayMs":2001})"),
       range("connection communication.writeRetryDelayMs is outside 0..2000")},
      {"negative", J(R"({"writeRetryCount":-1})"),
       range("connection communication.writeRetryCount is outside 0..5")},
      {"int64 max decodes", J(R"({"maxNodesPerRead":9223372036854775807})"),
       range("connection communication.maxNodesPerRead is outside 1..4096")},
      // Table order, not key order: requestTimeoutMs comes before maxNodesPerRead.
      {"table order", J(R"({"maxNodesPerRead":0,"requestTimeoutMs":1})"),
       range("connection communication.requestTimeoutMs is outside 100..60000")},
      // Integer notation only.
      {"fraction notation", J(R"({"pollIntervalMs":50.0})"), invalid},
      {"exponent notation", J(R"({"pollIntervalMs":5e1})"), invalid},
      {"past int64", J(R"({"pollIntervalMs":9223372036854775808})"), invalid},
      {"text", J(R"({"pollIntervalMs":"50"})"), invalid},
      {"bool", J(R"({"pollIntervalMs":true})"), invalid},
      {"undeclared", J(R"({"pollIntervalMs":50,"timeout":1})"), invalid},
      // Every null member first, declared or not, even after an undeclared member.
      {"null undeclared", J(R"({"a":1,"z":null})"),
       Content(R"(["connections",0,"communication","z"])", "Valore non valido")},
      {"null declared", J(R"({"pollIntervalMs":null})"),
       Content(R"(["connections",0,"communication","pollIntervalMs"])", "Valore non valido")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path given here is the prefix of every error path the cases expect.
    EXPECT_EQ(Show(validateConnectionCommunication(c.value,
                                                   SourcePath{"connections", 0, "communication"})),
              c.want);
  }
}

TEST(ConnectionCommunication, TakesDoublesThatAreWholeNumbers) {
  json::Value v = json::Value::NewObject();
  v.Obj().Set("pollIntervalMs", json::Value::Double(100.0));
  EXPECT_EQ(Show(validateConnectionCommunication(v, SourcePath())), "ok");
  // Setting the same key again replaces its value, so the second check sees 100.5.
  v.Obj().Set("pollIntervalMs", json::Value::Double(100.5));
  EXPECT_EQ(Show(validateConnectionCommunication(v, SourcePath())),
            Content("[]", "Impostazioni comunicazione non valide"));
}

}  // namespace
}  // namespace projectsource
