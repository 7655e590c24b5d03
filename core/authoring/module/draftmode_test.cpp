/*
 * Table tests for roleToken and validateInternalSignalDefinition. Each case runs under
 * SCOPED_TRACE so that a failure names its input. Outcome turns a status into "ok" or the Issue
 * text, which shows the path "x" followed by "internal".
 */
#include "core/authoring/module/draftmode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/module/internal/definefields.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/internalstate/leaves.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

TEST(RoleToken, DecomposesDropsAccentsAndJoinsWithDashes) {
  struct Case {
    std::string role, want;
  } cases[] = {
      {"speedMaximum", "speedmaximum"},
      {"Velocità Max", "velocita-max"},
      {"Velocita\u0300 Max", "velocita-max"},  // a combining grave accent
      {"  --\u00d1and\u00fa__\u00c4\u00f6  ", "nandu-ao"},
      {"A1_b2", "a1-b2"},
      {"Stra\u00dfe", "stra-e"},      // no decomposition turns sharp s into ASCII
      {"\u212a1", "k1"},              // the Kelvin sign decomposes to K
      {"\u0130stanbul", "istanbul"},  // I with dot above: I and a combining dot
      {"\u03a9mega", "mega"},
      {"\u65e5\u672c\u8a9e", ""},
      {"\ufb01le", "le"},  // a ligature has no canonical decomposition
      {"x\u20dd", "x"},    // a combining mark outside U+0300..U+036F
      {"a\xff"
       "b",
       "a-b"},  // a byte that is no UTF-8
      {"", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.role);
    EXPECT_EQ(roleToken(tc.role), tc.want);
  }
}

TEST(InternalSignalDefinition, RootAndPathGiveTheStorageID) {
  const std::string together =
      "authoring [x internal]: Internal leaf storage requires a root and path together";
  const std::string differs =
      "authoring [x internal]: Internal leaf storage identity differs from its canonical root "
      "path";
  // The expected id comes from StorageID itself, so these cases do not depend on its format.
  const std::string id = internalstate::StorageID("machine.tank", "levels[2]");
  struct Case {
    std::string signal, want;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"internal":"x"})", "ok"},
      {R"({"internal":{"id":"machine.tank"}})", "ok"},
      {R"({"internal":{"rootId":"machine.tank"}})", together},
      {R"({"internal":{"path":"level","rootId":""}})", together},
      {R"({"internal":{"id":")" + id + R"(","rootId":"machine.tank","path":"levels[2]"}})", "ok"},
      {R"({"internal":{"id":")" + id + R"(","rootId":"machine.tank","path":"levels[02]"}})",
       differs},
      {R"({"internal":{"id":"machine.tank","rootId":"machine.tank","path":"levels[2]"}})", differs},
      {R"({"internal":{"id":")" + internalstate::StorageID("Tank1234", "a") +
           R"(","rootId":"Tank1234","path":"a"}})",
       differs},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.signal);
    json::Value signal = J(tc.signal);
    EXPECT_EQ(Outcome(validateInternalSignalDefinition(&signal, Segments{"x"})), tc.want);
  }
}

}  // namespace
}  // namespace authoring
