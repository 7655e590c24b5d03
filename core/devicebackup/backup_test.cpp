/*
 * Tests backup identifiers, the archive claim read from a record, list rows and their newest-first
 * order, and how stream hashing keeps to its bound and stops on a read failure.
 */
#include "core/devicebackup/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"

namespace devicebackup {
namespace {

// A text that does not parse flags the test and gives an empty value, so the remaining cases still
// run.
json::Value Parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(DeviceBackup, IdentifiersAndArchiveClaims) {
  EXPECT_TRUE(IsBackupID("0f8fad5b-d9cb-469f-a165-70867728950e"));
  // Upper case, a short prefix, the empty text, one extra character and a text beginning with a
  // path climb are all refused.
  for (std::string_view bad :
       {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b", "",
        "0f8fad5b-d9cb-469f-a165-70867728950e0", "../fad5b-d9cb-469f-a165-7086772895"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsBackupID(bad));
  }
  const std::string sha(64, 'a');
  // The size bounds are inclusive: 72 and 8589934593 fail, while 73 and 8589934592 pass. A quoted
  // number, an upper-case or 63-digit hash, a fraction or a negative size give no claim.
  struct Case {
    std::string size;
    std::string sha256;
    bool valid;
  } cases[] = {
      {"72", sha, false},           {"73", sha, true},
      {"8589934592", sha, true},    {"8589934593", sha, false},
      {"73.0", sha, true},          {"73.5", sha, false},
      {"\"73\"", sha, false},       {"73", std::string(64, 'A'), false},
      {"73", sha.substr(1), false}, {"-73", sha, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " " + c.sha256);
    auto claim = ClaimOf(Parsed(R"({"sizeBytes":)" + c.size + R"(,"sha256":")" + c.sha256 + "\"}"));
    EXPECT_EQ(claim.has_value(), c.valid);
  }
  // Exponent form counts as a whole number, so 1e3 becomes size 1000.
  EXPECT_EQ(ClaimOf(Parsed(R"({"sizeBytes":1e3,"sha256":")" + sha + "\"}"))->size, 1000);
}

TEST(DeviceBackup, RowsNewestFirst) {
  std::vector<json::Value> rows;
  // By instant the order is f (11:00 UTC), c (10:00:00.5), a (10:00), b (09:30 UTC). d and e have
  // no readable time and come after them; the test checks only the first four.
  for (std::string_view record : {
           R"({"id":"a","createdAt":"2026-01-01T10:00:00Z","extra":1})",
           R"({"id":"b","createdAt":"2026-01-01T11:30:00+02:00"})",  // 09:30 UTC
           R"({"id":"c","createdAt":"2026-01-01T10:00:00.5Z","status":"running","error":"x"})",
           R"({"id":"d","createdAt":"not a time"})", R"({"id":"e"})",
           R"({"id":"f","createdAt":"2026-01-01T05:00:00-06:00"})",  // 11:00 UTC
       }) {
    rows.push_back(ListRow(Parsed(record)));
  }
  SortNewestFirst(rows);
  std::string order;
  for (const json::Value& r : rows) order += json::TextMember(r, "id");
  EXPECT_EQ(order.substr(0, 4), "fcab");
  EXPECT_EQ(rows[0].Find("extra"), nullptr);
  // Row 1 is c, the running record, and its own error "x" has been replaced.
  EXPECT_EQ(json::TextMember(rows[1], "status"), "failed");
  EXPECT_EQ(json::TextMember(rows[1], "error"), kInterrupted);
}

// With max one byte over the 3 MiB of data, three 1 MiB reads take it all. A fourth read then asks
// for 1 byte, gets 0 and ends the loop.
TEST(DeviceBackup, HashStreamBoundsAndFailures) {
  const std::string data(3 << 20, 'x');
  size_t at = 0;
  auto reader = [&](char* p, size_t n) -> base::Result<size_t> {
    n = std::min(n, data.size() - at);
    std::copy_n(data.data() + at, n, p);
    at += n;
    return n;
  };
  auto whole = HashStream(reader, data.size() + 1);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->count, data.size());
  EXPECT_EQ(whole->sha256, base::Sha256Hex(data));
  at = 0;
  auto part = HashStream(reader, 10);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->count, 10u);
  // `at` stopping at 10 shows the reader was never asked for more than the bound.
  EXPECT_EQ(at, 10u);
  int calls = 0;
  auto failing = [&](char*, size_t) -> base::Result<size_t> {
    ++calls;
    return base::Fail("context canceled");
  };
  // The reader's message comes back unchanged, and a single call shows the failed read is not
  // retried.
  EXPECT_EQ(HashStream(failing, 100).error().message, "context canceled");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace devicebackup
