/*
 * Tests LogTime, the Logger's JSON line format and its behaviour across threads, and the
 * RotatingWriter's rotation, gzip compression and pruning of backups. TestClock supplies a clock
 * that the test sets by hand and that the writer and its mill thread read. Files are checked
 * through a sorted listing, plain reads and Gunzip. Each RotatingWriterTest case starts at
 * 2024-05-01T00:00:00Z with a 100-byte file size limit, 3 backups and a 7-day age limit unless it
 * says otherwise.
 */
#include "core/platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/timefmt.h"
#include "core/json/parse.h"
#include "tests/support/fsize_limit.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

using testsupport::FailsWith;
using testsupport::IsOk;

// A parse failure becomes a failed expectation, and the epoch is returned so the test can go on.
SysTime At(std::string_view rfc3339) {
  auto t = base::ParseRFC3339(rfc3339);
  EXPECT_THAT(t, IsOk()) << rfc3339;
  return t ? std::chrono::time_point_cast<SysTime::duration>(*t) : SysTime{};
}

// A clock the test moves by hand.
struct TestClock {
  // Atomic, because the writer's mill thread reads the clock for the age cutoff while the test
  // sets it.
  std::atomic<SysTime::rep> ticks{0};
  void Set(SysTime t) { ticks = t.time_since_epoch().count(); }
  void Advance(SysTime::duration d) { ticks += d.count(); }
  // The function captures this, so the clock must outlive any writer built with it.
  NowFunc Func() {
    return [this] { return SysTime(SysTime::duration(ticks.load())); };
  }
};

// A failure is returned as a marker string instead of aborting, so the comparison that follows
// shows what went wrong.
std::string Gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "<cannot open " + path + ">";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (n < 0) out += "<read error>";
  gzclose(gz);
  return out;
}

// File names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One record of exactly 40 bytes, newline included.
std::string Record(int i) {
  std::string r = "record-" + std::to_string(i);
  r.resize(39, '.');
  return r + "\n";
}

TEST(LogTime, MillisecondsInUtc) {
  EXPECT_EQ(LogTime(SysTime{}), "1970-01-01T00:00:00.000Z");
  // Fractions below a millisecond are cut off, not rounded: .789999 becomes .789.
  EXPECT_EQ(LogTime(At("2024-05-01T12:34:56.789999Z")), "2024-05-01T12:34:56.789Z");
  // An offset time is converted to UTC: 23:59:59+02:00 becomes 21:59:59Z.
  EXPECT_EQ(LogTime(At("2024-02-29T23:59:59+02:00")), "2024-02-29T21:59:59.000Z");
}

TEST(Logger, OneJsonObjectPerLineInDeclaredOrder) {
  testsupport::TempDir dir;
  const SysTime t = At("2024-05-01T12:34:56.789Z");
  {
    Logger log(std::make_unique<RotatingWriter>(dir.Join("app.log")), [t] { return t; });
    // The tree's keys come out as "a" then "b", unlike the order they were set in, while the
    // attributes keep their call order.
    json::Value tree = json::Value::NewObject();
    tree.Obj().Set("b", json::Value::Int(2));
    tree.Obj().Set("a", json::Value::Bool(false));
    log.Info("started", {{"zeta", "z"},
                         {"alpha", 42},
                         {"big", uint64_t{18446744073709551615u}},
                         {"ok", true},
                         {"ratio", 0.25},
                         {"tree", tree}});
    // The newline and the quotes are escaped in the output, while '<' is written as it is.
    log.Warn("line\nbreak \"quoted\" <b>", {});
    std::string path = "/x";
    log.Error("failed",
              {{"path", path}, {"n", -3}, {"inf", std::numeric_limits<double>::infinity()}});
    ASSERT_THAT(log.Close(), IsOk());
  }
  EXPECT_EQ(dir.ReadFile("app.log"),
            "{\"time\":\"2024-05-01T12:34:56.789Z\",\"level\":\"INFO\",\"msg\":\"started\","
            "\"zeta\":\"z\",\"alpha\":42,\"big\":18446744073709551615,\"ok\":true,"
            "\"ratio\":0.25,\"tree\":{\"a\":false,\"b\":2}}\n"
            "{\"time\":\"2024-05-01T12:34:56.789Z\",\"level\":\"WARN\","
            "\"msg\":\"line\\nbreak \\\"quoted\\\" <b>\"}\n"
            "{\"time\":\"2024-05-01T12:34:56.789Z\",\"level\":\"ERROR\",\"msg\":\"failed\","
            "\"path\":\"/x\",\"n\":-3,\"inf\":\"+Inf\"}\n");
  // The log is created with mode 0600, so group and other get no permission bits at all.
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(Logger, ConcurrentRecordsSurviveRotation) {
  testsupport::TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kRecords = 100;
  {
    // Real clock: several rotations fall within one millisecond.
    Logger log(std::make_unique<RotatingWriter>(
        dir.Join("app.log"), RotateOptions{.max_size = 2000, .max_backups = 0, .max_age = {}}));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kRecords; ++i) log.Info("tick", {{"thread", t}, {"i", i}});
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_THAT(log.Close(), IsOk());
  }
  std::string all;
  int backups = 0;
  for (const std::string& name : Names(dir.path())) {
    if (name == "app.log") {
      all += dir.ReadFile(name);
    } else {
      // Close waits for the mill, so by now every backup has been compressed.
      ASSERT_TRUE(name.ends_with(".log.gz")) << name;
      all += Gunzip(dir.Join(name));
      ++backups;
    }
  }
  EXPECT_GT(backups, 5);
  std::istringstream lines(all);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    auto v = json::Parse(line);
    ASSERT_THAT(v, IsOk()) << line;
    ++count;
  }
  // Each line parsed as JSON and none is missing, so no record was lost or interleaved across
  // rotations.
  EXPECT_EQ(count, kThreads * kRecords);
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  RotatingWriterTest() { clock_.Set(At("2024-05-01T00:00:00Z")); }

  std::unique_ptr<RotatingWriter> Open(uint64_t max_size = 100, int max_backups = 3) {
    return std::make_unique<RotatingWriter>(dir_.Join("app.log"),
                                            RotateOptions{.max_size = max_size,
                                                          .max_backups = max_backups,
                                                          .max_age = 7 * 24h,
                                                          .now = clock_.Func()});
  }

  testsupport::TempDir dir_;
  TestClock clock_;
};

TEST_F(RotatingWriterTest, RotatesCompressesAndKeepsThree) {
  auto w = Open();
  for (int i = 1; i <= 12; ++i) {
    // Each write happens one second later than the last, so a backup's name carries the time of
    // the write that rotated it.
    clock_.Set(At("2024-05-01T00:00:00Z") + std::chrono::seconds(i));
    ASSERT_THAT(w->Write(Record(i)), IsOk()) << i;
  }
  ASSERT_THAT(w->Close(), IsOk());
  // Two records fit in 100 bytes, so writes 3, 5, 7, 9 and 11 started new files; the newest
  // three backups remain.
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{
                                    "app-2024-05-01T00-00-07.000.log.gz",
                                    "app-2024-05-01T00-00-09.000.log.gz",
                                    "app-2024-05-01T00-00-11.000.log.gz",
                                    "app.log",
                                }));
  // The backup stamped 07 holds records 5 and 6, because the rename happens when record 7 arrives.
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-07.000.log.gz")), Record(5) + Record(6));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-09.000.log.gz")), Record(7) + Record(8));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-11.000.log.gz")), Record(9) + Record(10));
  EXPECT_EQ(dir_.ReadFile("app.log"), Record(11) + Record(12));
}

TEST_F(RotatingWriterTest, OversizedRecordIsAnErrorOfItsOwn) {
  auto w = Open();
  auto s = w->Write(std::string(101, 'x'));
  EXPECT_THAT(s, FailsWith(kErrRecordTooLarge));
  // A record of exactly the limit fits; the next byte starts a new file.
  ASSERT_THAT(w->Write(std::string(100, 'y')), IsOk());
  ASSERT_THAT(w->Write("z"), IsOk());
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(dir_.ReadFile("app.log"), "z");
  // The rotation came when "z" arrived, with the clock still at the fixture's start.
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-00.000.log.gz")), std::string(100, 'y'));
}

TEST_F(RotatingWriterTest, FailedWriteDoesNotCountTowardsTheSize) {
  auto w = Open();
  ASSERT_THAT(w->Write(std::string(40, 'a')), IsOk());
  {
    testsupport::FileSizeLimit limit(40);
    ASSERT_TRUE(limit.ok());
    // The limit is in force while the 40-byte record goes on top of 40 bytes already in the file,
    // and the write fails.
    EXPECT_FALSE(w->Write(std::string(40, 'b')).has_value());
  }
  // Nothing of the failed record reached the file: the next one still fits beside the first.
  ASSERT_THAT(w->Write(std::string(40, 'c')), IsOk());
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(dir_.ReadFile("app.log"), std::string(40, 'a') + std::string(40, 'c'));
}

TEST_F(RotatingWriterTest, ContinuesOrRotatesAnExistingFile) {
  dir_.WriteFile("app.log", std::string(50, 'a'));
  {
    auto w = Open();
    // 50 + 40 = 90 fits within 100 bytes, so the run appends to the existing file.
    ASSERT_THAT(w->Write(std::string(40, 'b')), IsOk());
  }
  EXPECT_EQ(dir_.ReadFile("app.log"), std::string(50, 'a') + std::string(40, 'b'));
  {
    // A later run whose first record does not fit any more.
    auto w = Open();
    // 90 + 20 = 110 does not fit, so opening the file rotates it aside first, stamped with the
    // unchanged clock.
    ASSERT_THAT(w->Write(std::string(20, 'c')), IsOk());
  }
  EXPECT_EQ(dir_.ReadFile("app.log"), std::string(20, 'c'));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-00.000.log.gz")),
            std::string(50, 'a') + std::string(40, 'b'));
}

TEST_F(RotatingWriterTest, RotationsInOneMillisecondKeepEveryBackup) {
  // Each 10-byte write fills a file, so every later write rotates, and all of it happens at one
  // fixed time.
  auto w = Open(/*max_size=*/10, /*max_backups=*/0);
  for (char c : std::string("abcd")) ASSERT_THAT(w->Write(std::string(10, c)), IsOk());
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-00.000.log.gz")), std::string(10, 'a'));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-00.001.log.gz")), std::string(10, 'b'));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-01T00-00-00.002.log.gz")), std::string(10, 'c'));
  EXPECT_EQ(dir_.ReadFile("app.log"), std::string(10, 'd'));
}

TEST_F(RotatingWriterTest, RemovesBackupsOlderThanSevenDays) {
  // The cutoff is 2024-05-01T12:00:00Z: the file stamped .999 before it is removed, and the file
  // stamped exactly on it is kept.
  clock_.Set(At("2024-05-08T12:00:00Z"));
  dir_.WriteFile("app-2024-04-20T00-00-00.000.log.gz", "old");
  dir_.WriteFile("app-2024-05-01T11-59-59.999.log", "just past seven days");
  dir_.WriteFile("app-2024-05-01T12-00-00.000.log", "exactly seven days");
  dir_.WriteFile("app-2024-05-07T00-00-00.000.log", "recent");
  // The name matches the prefix but its stamp does not parse, so it is not treated as a backup;
  // "other.log" lacks the prefix.
  dir_.WriteFile("app-notastamp.log", "not a backup");
  dir_.WriteFile("other.log", "not ours");
  auto w = Open(/*max_size=*/100, /*max_backups=*/0);
  // With no app.log yet, this write creates the file without any backup, and the mill compresses
  // and prunes what was already there.
  ASSERT_THAT(w->Write("new\n"), IsOk());
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{
                                    "app-2024-05-01T12-00-00.000.log.gz",
                                    "app-2024-05-07T00-00-00.000.log.gz",
                                    "app-notastamp.log",
                                    "app.log",
                                    "other.log",
                                }));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-07T00-00-00.000.log.gz")), "recent");
  EXPECT_EQ(dir_.ReadFile("app.log"), "new\n");

  // A week later, with the clock moved on, the next rotation clears the rest.
  clock_.Advance(7 * 24h);
  w = Open(/*max_size=*/5, /*max_backups=*/0);
  // "new\n" (4 bytes) plus "next\n" (5 bytes) exceeds the 5-byte limit, so the old file becomes a
  // backup stamped with the new time.
  ASSERT_THAT(w->Write("next\n"), IsOk());
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{
                                    "app-2024-05-15T12-00-00.000.log.gz",
                                    "app-notastamp.log",
                                    "app.log",
                                    "other.log",
                                }));
  EXPECT_EQ(Gunzip(dir_.Join("app-2024-05-15T12-00-00.000.log.gz")), "new\n");
}

}  // namespace
}  // namespace platform
