/*
 * Tests the progress store with a clock that moves only when a test changes now_. The tests cover
 * owner-only visibility, id validation, expiry after thirty minutes, eviction at capacity and the
 * clamping of reports. Reports travel through the context returned by Start, so derived contexts,
 * plain contexts and reports after completion or id reuse are checked as well.
 */
#include "core/taskprogress/store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/matchers.h"

namespace taskprogress {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

constexpr char kID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kOther[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The n-th of a family of distinct lower-case identifiers.
std::string NthID(int n) {
  char buf[40];
  // Puts n into the last group as 12 lower-case hex digits; for example, 500 gives 0000000001f4,
  // so each n gives a distinct valid id.
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012x", n);
  return buf;
}

// A store whose clock only moves when the test says so.
class ProgressStoreTest : public ::testing::Test {
 protected:
  Store::Clock::time_point now_ = Store::Clock::time_point{} + std::chrono::hours(1);
  Store store_{[this] { return now_; }};

  Store::Started MustStart(const std::string& owner, const std::string& id) {
    auto s = store_.Start(base::Context::Background(), owner, id);
    EXPECT_THAT(s, IsOk());
    // On failure this returns an empty Started, whose complete holds no function and must not be
    // called.
    return s ? *s : Store::Started{};
  }
};

TEST_F(ProgressStoreTest, StartCreatesPreparingEntryVisibleOnlyToItsOwner) {
  MustStart("alice", kID);
  auto got = store_.Get("alice", kID);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ID, kID);
  EXPECT_EQ(got->Phase, "preparing");
  EXPECT_EQ(got->Completed, 0);
  EXPECT_EQ(got->Total, 0);
  EXPECT_EQ(got->Unit, "");
  EXPECT_EQ(got->Status, "running");
  EXPECT_FALSE(store_.Get("bob", kID).has_value());
  EXPECT_FALSE(store_.Get("alice", kOther).has_value());
}

TEST_F(ProgressStoreTest, RefusesIdentifiersThatAreNotLowerCaseUUIDs) {
  const char* const ids[] = {
      "0F8FAD5B-D9CB-469F-A165-70867728950E",    // upper case
      "0f8fad5bd9cb469fa16570867728950e",        // no dashes
      "",                                        // empty
      "0f8fad5b-d9cb-469f-a165-70867728950",     // short
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",  // braces
      "0f8fad5b-d9cb-469f-a165-70867728950g",    // not hex
  };
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    auto s = store_.Start(base::Context::Background(), "alice", id);
    EXPECT_THAT(s, FailsWith(kInvalidOperationID));
  }
}

TEST_F(ProgressStoreTest, DuplicateIdentifierRefusedWhateverOwnerUntilExpiry) {
  auto first = MustStart("alice", kID);
  for (const char* owner : {"alice", "bob"}) {
    auto again = store_.Start(base::Context::Background(), owner, kID);
    EXPECT_THAT(again, FailsWith(kOperationExists));
  }
  first.complete(true);
  // Expiry needs more than 30 minutes since the last change, and seen was set at completion.
  now_ += std::chrono::minutes(30);  // exactly 30 minutes: still kept
  auto kept = store_.Start(base::Context::Background(), "bob", kID);
  EXPECT_THAT(kept, FailsWith(kOperationExists));
  EXPECT_EQ(store_.Get("alice", kID)->Status, "succeeded");

  now_ += std::chrono::seconds(1);
  // The purge in this Start removes alice's finished entry, which frees the id for bob.
  MustStart("bob", kID);
  EXPECT_FALSE(store_.Get("alice", kID).has_value());
  EXPECT_EQ(store_.Get("bob", kID)->Status, "running");
}

TEST_F(ProgressStoreTest, RunningEntryNeverExpires) {
  MustStart("alice", kID);
  now_ += std::chrono::hours(5);
  MustStart("alice", kOther);  // purges finished entries only
  EXPECT_EQ(store_.Get("alice", kID)->Status, "running");
}

TEST_F(ProgressStoreTest, CapacityEvictsOldestFinishedOrRefuses) {
  std::vector<Store::Started> started;
  // Fills the table to kCapacity, 128, with running entries one second apart.
  for (int i = 0; i < 128; ++i) {
    started.push_back(MustStart("alice", NthID(i)));
    now_ += std::chrono::seconds(1);
  }
  // Every entry is running, so there is nothing to evict.
  auto full = store_.Start(base::Context::Background(), "alice", kID);
  EXPECT_THAT(full, FailsWith(kCapacityReached));

  // Two finished: the one whose last change is older goes, whatever its start order.
  started[5].complete(false);
  now_ += std::chrono::seconds(1);
  started[2].complete(true);
  // Entry 5 finished one second before entry 2, so its seen time is older and it is the one
  // evicted.
  MustStart("alice", kID);
  EXPECT_FALSE(store_.Get("alice", NthID(5)).has_value());
  EXPECT_EQ(store_.Get("alice", NthID(2))->Status, "succeeded");

  // Entry 2 is now the only finished entry and is evicted. After that every entry is running
  // again, so the next start is refused.
  MustStart("alice", kOther);
  EXPECT_FALSE(store_.Get("alice", NthID(2)).has_value());
  auto again = store_.Start(base::Context::Background(), "alice", NthID(500));
  EXPECT_THAT(again, FailsWith(kCapacityReached));
}

TEST_F(ProgressStoreTest, ReportClampsAmounts) {
  struct Case {
    int64_t completed, total;
    int64_t want_completed, want_total;
  };
  // For -5/0, completed is raised to 0. For 7/0, a zero total leaves completed without an upper
  // bound. For -3/-3, both become 0.
  const Case cases[] = {
      {150, 100, 100, 100}, {-5, 0, 0, 0}, {30, -1, 30, 0},
      {40, 100, 40, 100},   {7, 0, 7, 0},  {-3, -3, 0, 0},
  };
  auto s = MustStart("alice", kID);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.completed) + "/" + std::to_string(c.total));
    Report(s.context, "downloading", c.completed, c.total, "bytes");
    auto got = store_.Get("alice", kID);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Completed, c.want_completed);
    EXPECT_EQ(got->Total, c.want_total);
    EXPECT_EQ(got->Phase, "downloading");
    EXPECT_EQ(got->Unit, "bytes");
  }
}

TEST_F(ProgressStoreTest, ReportReachesOnlyTheRunningOperationOfItsContext) {
  auto s = MustStart("alice", kID);
  // A context derived from the operation's still carries it.
  base::Context child = s.context.WithCancel();
  Report(child, "copying", 1, 2, "files");
  EXPECT_EQ(store_.Get("alice", kID)->Phase, "copying");

  Report(base::Context::Background(), "other", 9, 9, "x");
  EXPECT_EQ(store_.Get("alice", kID)->Phase, "copying");

  s.complete(false);
  // After completion, Update returns early on the non-running status, so phase and count keep
  // their last running values.
  Report(s.context, "late", 2, 2, "files");
  auto got = store_.Get("alice", kID);
  EXPECT_EQ(got->Phase, "copying");
  EXPECT_EQ(got->Completed, 1);
  EXPECT_EQ(got->Status, "failed");
  // The completion does not look at the status: a second call still decides.
  s.complete(true);
  EXPECT_EQ(store_.Get("alice", kID)->Status, "succeeded");
}

TEST_F(ProgressStoreTest, OldReporterAndCompletionDoNotTouchANewOwnersEntry) {
  auto first = MustStart("alice", kID);
  first.complete(true);
  // Thirty-one minutes after completion, alice's entry expires and bob can reuse the id.
  now_ += std::chrono::minutes(31);
  MustStart("bob", kID);
  // Both act for owner alice, who no longer matches the entry, so neither changes bob's entry.
  Report(first.context, "stolen", 1, 1, "x");
  first.complete(false);
  auto got = store_.Get("bob", kID);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Phase, "preparing");
  EXPECT_EQ(got->Status, "running");
}

TEST(SnapshotTest, WritesFieldsInOrder) {
  std::string out;
  json::Writer w(out, json::kReply);
  WriteSnapshot(w, Snapshot{kID, "a<b", 3, 10, "bytes", "running"});
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(out, std::string("{\"id\":\"") + kID +
                     "\",\"phase\":\"a\\u003cb\",\"completed\":3,\"total\":10,\"unit\":\"bytes\","
                     "\"status\":\"running\"}\n");
}

}  // namespace
}  // namespace taskprogress
