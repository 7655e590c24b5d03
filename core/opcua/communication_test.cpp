/*
 * Tests the range check and the JSON writing of communication settings. Each table case is wrapped
 * in a Connection, covering both ends of every range, the first failure in table order and a
 * record that is absent. One further case writes two settings.
 */
#include "core/opcua/communication.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/matchers.h"

namespace opcua {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

TEST(Communication, RangesAreCheckedInTableOrder) {
  struct Case {
    const char* name;
    Communication c;
    const char* error;  // nullptr: passes
  };
  // The lowest and highest cases put every setting exactly on its bound, so an off-by-one on
  // either inclusive limit of any field fails here. The INT64_MAX case shows that the message
  // names the limits, not the offending value.
  const Case cases[] = {
      {"every setting absent", {}, nullptr},
      {"poll interval below",
       {.PollIntervalMS = 49},
       "connection communication.pollIntervalMs is outside 50..60000"},
      {"lowest values",
       {.PollIntervalMS = 50,
        .RequestTimeoutMS = 100,
        .MaxNodesPerRead = 1,
        .MaxNodesPerWrite = 1,
        .ReconnectFailureThreshold = 1,
        .ReconnectDelayMS = 50,
        .WriteRetryCount = 0,
        .WriteRetryDelayMS = 0},
       nullptr},
      {"highest values",
       {.PollIntervalMS = 60000,
        .RequestTimeoutMS = 60000,
        .MaxNodesPerRead = 4096,
        .MaxNodesPerWrite = 4096,
        .ReconnectFailureThreshold = 100,
        .ReconnectDelayMS = 60000,
        .WriteRetryCount = 5,
        .WriteRetryDelayMS = 2000},
       nullptr},
      {"request timeout below",
       {.RequestTimeoutMS = 99},
       "connection communication.requestTimeoutMs is outside 100..60000"},
      {"nodes per read above",
       {.MaxNodesPerRead = 4097},
       "connection communication.maxNodesPerRead is outside 1..4096"},
      {"nodes per write zero",
       {.MaxNodesPerWrite = 0},
       "connection communication.maxNodesPerWrite is outside 1..4096"},
      {"failure threshold above",
       {.ReconnectFailureThreshold = 101},
       "connection communication.reconnectFailureThreshold is outside 1..100"},
      {"reconnect delay negative",
       {.ReconnectDelayMS = -1},
       "connection communication.reconnectDelayMs is outside 50..60000"},
      {"retry count above",
       {.WriteRetryCount = 6},
       "connection communication.writeRetryCount is outside 0..5"},
      {"retry delay above",
       {.WriteRetryDelayMS = 2001},
       "connection communication.writeRetryDelayMs is outside 0..2000"},
      {"first in table order wins",
       {.MaxNodesPerRead = 0, .WriteRetryCount = 9},
       "connection communication.maxNodesPerRead is outside 1..4096"},
      {"largest integer",
       {.PollIntervalMS = INT64_MAX},
       "connection communication.pollIntervalMs is outside 50..60000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connection{c.c} holds the settings in the optional, so these cases go through the table loop
    // rather than the early return for an absent record.
    base::Status s = Connection{c.c}.ValidateCommunication();
    if (c.error == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, FailsWith(c.error));
    }
  }
  // Connection{} leaves communication empty, so the early return gives success without reading the
  // table.
  EXPECT_TRUE(Connection{}.ValidateCommunication());  // no communication record at all
}

TEST(Communication, WritesPresentSettingsOnly) {
  std::string out;
  json::Writer w(out);
  // WriteRetryCount of zero is still written: presence decides what appears, not a nonzero value.
  // Fields come out in table order, not in the order given here.
  WriteCommunication(w, {.PollIntervalMS = 250, .WriteRetryCount = 0});
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(out, R"({"pollIntervalMs":250,"writeRetryCount":0})");
}

}  // namespace
}  // namespace opcua
