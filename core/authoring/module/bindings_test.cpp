/*
 * Table-driven tests for the three binding refiners. Each input is parsed, checked at the path "x"
 * and reduced by Outcome to "ok" or to "authoring [path]: message". In that form the path segments
 * are joined by spaces, for example "x binding nodeId". The cases pin both which rule fires first
 * and the exact message text.
 */
#include "core/authoring/module/bindings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// A case pairs a JSON input with its expected Outcome text.
struct Case {
  std::string value, want;
};

// Takes any refiner with the shared signature, so one loop serves all three tests.
void Expect(base::Status (*check)(const json::Value*, const pathView&),
            const std::vector<Case>& cases) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    json::Value v = J(tc.value);
    // The root path is always the single segment "x". Every expected message therefore begins with
    // "authoring [x", followed by the segments the refiner appends.
    EXPECT_EQ(Outcome(check(&v, Segments{"x"})), tc.want);
  }
}

// These cases walk the Internal parameter rules in order: treatment, typing, compound shape, and
// the explicit source. A transform passes on Int32 but fails on an Int64 stored as text. A
// constant maximum passes on a String parameter, while a parameter-driven maximum fails.
TEST(GraphicalParameter, InternalStorage) {
  // This message is expected for a String holding the number 5, an Int64 given "05", a scalar with
  // a typeId, a Boolean declared with kind "number", and a parameter without an internal member.
  const std::string typed =
      "authoring [x internal]: Internal variables require a typed scalar initial value";
  // This message is expected for an array flagged value given an object, and for a structured one
  // given an array or null. An array whose elements have mixed types, [1,"x"], still passes.
  const std::string shape =
      "authoring [x internal]: Internal compound values must match the declared object or array "
      "shape";
  Expect(
      refineGraphicalParameter,
      {
          {R"({"source":"internal","dataType":"Int32","kind":"number","internal":{"initialValue":5},"numericTransform":{}})",
           "ok"},
          {R"({"source":"internal","dataType":"Int64","kind":"text","internal":{"initialValue":"5"},"numericTransform":{}})",
           "authoring [x source]: Internal transforms and numeric limits require a numeric scalar"},
          {R"({"source":"internal","dataType":"Int64","kind":"text","internal":{"initialValue":"5"}})",
           "ok"},
          {R"({"source":"internal","dataType":"Int64","kind":"text","internal":{"initialValue":"05"}})",
           typed},
          {R"({"source":"internal","dataType":"String","kind":"text","internal":{"initialValue":5}})",
           typed},
          {R"({"source":"internal","dataType":"String","kind":"text","internal":{"initialValue":"a"},
           "maximum":{"mode":"parameter","parameterId":"m"}})",
           "authoring [x source]: Internal transforms and numeric limits require a numeric scalar"},
          {R"({"source":"internal","dataType":"String","kind":"text","internal":{"initialValue":"a"},
           "maximum":{"mode":"constant","value":3}})",
           "ok"},
          {R"({"source":"internal","isArray":true,"dataType":"Int32","kind":"number","internal":{"initialValue":{}}})",
           shape},
          {R"({"source":"internal","structured":true,"dataType":"Int32","kind":"number","internal":{"initialValue":[]}})",
           shape},
          {R"({"source":"internal","structured":true,"dataType":"Int32","kind":"number","internal":{"initialValue":null}})",
           shape},
          {R"({"source":"internal","isArray":true,"dataType":"Int32","kind":"number","internal":{"initialValue":[1,"x"]}})",
           "ok"},
          {R"({"source":"internal","dataType":"Int32","kind":"number","typeId":"T","internal":{"initialValue":1}})",
           typed},
          {R"({"source":"internal","dataType":"Boolean","kind":"number","internal":{"initialValue":true}})",
           typed},
          {R"({"source":"internal","dataType":"Int32","kind":"number"})", typed},
          {R"({"source":"opcua","internal":{"initialValue":1}})",
           "authoring [x internal]: Internal storage requires the explicit internal source"},
          {R"({"internal":{"initialValue":1}})",
           "authoring [x internal]: Internal storage requires the explicit internal source"},
          {R"({"source":"opcua","internal":null})", "ok"},
      });
}

// These cases cover the shared checks after the Internal ones. They include a literal step
// combined with a step source, dynamic steps on non-numeric or 64-bit types, and a structured
// UInt64 that escapes every wide-integer check. They also cover member overrides on scalars and
// arrays, and a range whose equal bounds pass while 11 over 10 fails.
TEST(GraphicalParameter, StepsWideIntegersOverridesAndLimits) {
  // Expected for "%.2f", for an empty format and for numericFormat with integer false. "%08d"
  // passes because only the trailing 'd' is required.
  const std::string format =
      "authoring [x format]: Int64/UInt64 supportano solo il formato intero %d";
  Expect(
      refineGraphicalParameter,
      {
          {R"({"step":1,"stepSource":{"mode":"constant","value":1}})",
           "authoring [x stepSource]: Choose one literal or dynamic step"},
          {R"({"kind":"text","dataType":"String","stepSource":{"mode":"parameter","parameterId":"s"}})",
           "authoring [x stepSource]: Dynamic step requires a numeric variable"},
          {R"({"kind":"number","dataType":"Int64","stepSource":{"mode":"parameter","parameterId":"s"}})",
           "authoring [x stepSource]: Dynamic step requires a numeric variable"},
          {R"({"kind":"number","dataType":"Float","stepSource":{"mode":"parameter","parameterId":"s"}})",
           "ok"},
          {R"({"structured":true,"kind":"text","stepSource":{"mode":"parameter","parameterId":"s"}})",
           "ok"},
          {R"({"dataType":"UInt64","format":"%08d"})", "ok"},
          {R"({"dataType":"UInt64","format":"%.2f"})", format},
          {R"({"dataType":"Int64","format":""})", format},
          {R"({"dataType":"Int64","numericFormat":{"integer":false}})", format},
          {R"({"dataType":"Int64","numericFormat":{"integer":true}})", "ok"},
          {R"({"dataType":"UInt64","structured":true,"format":"%.2f","scalingFormula":"X*2"})",
           "ok"},
          {R"({"dataType":"Int64","numericTransform":{}})",
           "authoring [x scalingFormula]: Int64/UInt64: scalatura non disponibile senza perdita di "
           "precisione"},
          {R"({"dataType":"Int64","roundingMode":"floor"})",
           "authoring [x roundingMode]: Int64/UInt64 conservano il valore intero esatto; "
           "arrotondamento non applicabile"},
          {R"({"memberMetadata":{"a":{}}})",
           "authoring [x memberMetadata]: Member overrides require a structured variable or "
           "concrete "
           "scalar-array elements"},
          {R"({"memberMetadata":{}})", "ok"},
          {R"({"isArray":true,"memberMetadata":{"[0]":{}}})", "ok"},
          {R"({"minimum":{"mode":"constant","value":10},"maximum":{"mode":"constant","value":10}})",
           "ok"},
          {R"({"minimum":{"mode":"constant","value":11},"maximum":{"mode":"constant","value":10}})",
           "authoring [x maximum]: Minimum must be lower than maximum"},
      });
}

// The first group of cases holds Internal signals, which fail on a non-zero offset, a missing
// scale, any node, member path or reference, a kind mismatch, an untyped initial value, or
// rounding on Int64. One case expects validateInternalSignalDefinition's own root-and-path
// message. The second group holds PLC signals, which go through the node rule.
TEST(SignalBinding, InternalAndPLC) {
  const std::string internal =
      "authoring [x internal]: Internal signals require a typed scalar value and no OPC UA "
      "binding; transforms require a numeric scalar";
  // Expected for an empty binding, a whitespace-only node and a node combined with an indexed
  // reference.
  const std::string node =
      "authoring [x binding nodeId]: A binding requires either a scalar node or a compiled "
      "indexed reference";
  // This is a passing Internal signal body, left unclosed so that cases can append members. It
  // states scale 1 and offset 0 explicitly because a missing scale is treated as 0.
  const std::string good =
      R"("kind":"number","internal":{"initialValue":1},"binding":{"dataType":"Int32","scale":1,"offset":0)";
  Expect(
      refineSignalBinding,
      {
          {"{" + good + "}}", "ok"},
          {"{" + good + R"(,"scalingFormula":"X*2"}})", "ok"},
          {R"({"kind":"number","internal":{"initialValue":1},"binding":{"dataType":"Int32","scale":1,"offset":0.5}})",
           internal},
          {R"({"kind":"number","internal":{"initialValue":1},"binding":{"dataType":"Int32"}})",
           internal},
          {"{" + good + R"(,"nodeId":"ns=2;s=A"}})", internal},
          {"{" + good + R"(,"memberPath":"a"}})", internal},
          {"{" + good + R"(,"indexedReferenceId":"r"}})", internal},
          {R"({"kind":"text","internal":{"initialValue":1},"binding":{"dataType":"Int32","scale":1,"offset":0}})",
           internal},
          {R"({"kind":"number","internal":{"initialValue":"x"},"binding":{"dataType":"Int32","scale":1,"offset":0}})",
           internal},
          {R"({"kind":"text","internal":{"initialValue":"7"},"binding":{"dataType":"Int64","scale":1,"offset":0,"roundingMode":"up"}})",
           internal},
          {R"({"kind":"number","internal":{"initialValue":1,"rootId":"machine.root","path":""},"binding":{}})",
           "authoring [x internal]: Internal leaf storage requires a root and path together"},
          {R"({"binding":{}})", node},
          {R"({"binding":{"nodeId":"  "}})", node},
          {R"({"binding":{"nodeId":"ns=2;s=A","indexedReferenceId":"r"}})", node},
          {R"({"binding":{"indexedReferenceId":"r"}})", "ok"},
          {R"({"binding":{"nodeId":"ns=2;s=A"}})", "ok"},
      });
}

// Hold and toggle pass only in the exact Boolean form. They fail when offValue is true, when the
// mode is "pulse" or "hold-toggle", or when a roundingMode is present. A write passes for Float
// with scaling and for String without it, but fails for Enum with scaling or when any PLC target
// is given.
TEST(CommandBinding, InternalAndPLC) {
  const std::string internal =
      "authoring [x internalId]: Internal commands require scalar writes or explicit Boolean "
      "hold/toggle semantics without OPC UA bindings";
  // This is the accepted Boolean hold/toggle body. Cases prepend a mode, or add a member, to break
  // exactly one of its conditions.
  const std::string toggle =
      R"("internalId":"i","dataType":"Boolean","payload":{"type":"none"},"value":true,"offValue":false)";
  Expect(
      refineCommandBinding,
      {
          {R"({"mode":"toggle",)" + toggle + "}", "ok"},
          {R"({"mode":"hold",)" + toggle + "}", "ok"},
          {R"({"mode":"toggle","internalId":"i","dataType":"Boolean","payload":{"type":"none"},"value":true,"offValue":true})",
           internal},
          {R"({"mode":"pulse",)" + toggle + "}", internal},
          {R"({"mode":"hold-toggle",)" + toggle + "}", internal},
          {R"({"mode":"toggle","roundingMode":"up",)" + toggle + "}", internal},
          {R"({"mode":"write","internalId":"i","dataType":"Enum","scalingFormula":"X*2"})",
           internal},
          {R"({"mode":"write","internalId":"i","dataType":"Float","scalingFormula":"X*2"})", "ok"},
          {R"({"mode":"write","internalId":"i","dataType":"String"})", "ok"},
          {R"({"mode":"write","internalId":"i","nodeId":"ns=2;s=A"})", internal},
          {R"({"mode":"write","internalId":"i","indexedReferenceId":"r"})", internal},
          {R"({"mode":"write","nodeId":"ns=2;s=A","indexedReferenceId":"r"})",
           "authoring [x nodeId]: A binding requires either a scalar node or a compiled indexed "
           "reference"},
          {R"({"mode":"write","nodeId":" \t"})",
           "authoring [x nodeId]: A binding requires either a scalar node or a compiled indexed "
           "reference"},
          {R"({"mode":"write","indexedReferenceId":"r"})", "ok"},
      });
}

}  // namespace
}  // namespace authoring
