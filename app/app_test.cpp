/*
 * Tests New and Close against a temporary folder that holds an editor page and an empty
 * collaboration folder. They check that option and editor refusals come before the data root
 * exists, that host and origin sets are built as expected, and that only project writes open and
 * lock the recovery and collaboration stores. They also check that Close releases those locks,
 * stops history maintenance first, and keeps going past a failing step. Private members are read
 * through the Access friend.
 */
#include "app/app.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/services/catalogs/catalogs.h"
#include "app/testing/access.h"
#include "core/json/parse.h"
#include "core/platform/owner_lock.h"
#include "core/projecthistory/maintenance.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::StoreLock;
using testing::Access;
using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

// SetUp runs before each test, so each one starts with ui/index.html and an empty shared folder.
class NewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.Join("ui"));
    tmp_.WriteFile("ui/index.html", "<!doctype html>");
    fs::create_directory(tmp_.Join("shared"));
  }

  // Options of a server whose data root, editor and collaboration store are in tmp_.
  Options Base(std::string data = "data") const {
    Options o;
    o.DataRoot = tmp_.Join(data);
    o.UIDist = tmp_.Join("ui");
    return o;
  }
  // Adds the collaboration folder and project writes; the data folder name lets two servers share
  // one collaboration store with separate data roots.
  Options Writer(std::string data = "data") const {
    Options o = Base(data);
    o.SharedRoot = tmp_.Join("shared");
    o.ProjectWrites = true;
    return o;
  }

  // symlink_status, so a dangling link still counts as existing.
  bool Exists(std::string_view name) const {
    return fs::exists(fs::symlink_status(tmp_.Join(name)));
  }

  // Whether the store at `name` can be claimed now, i.e. no open App owns it.
  bool Claimable(std::string_view name, StoreLock which) const {
    // An open failure is reported as a test failure and then counts as not claimable.
    auto root = platform::Root::Open(tmp_.Join(name));
    EXPECT_THAT(root, IsOk());
    return root && platform::ClaimStore(*root, which).has_value();
  }

  testsupport::TempDir tmp_;
};

// The configuration refusals come before anything is opened or created.
TEST_F(NewTest, RefusesConfigurationFirst) {
  struct Case {
    std::string name;
    std::string token;
    std::vector<std::string> hosts;
    std::vector<std::string> origins;
    std::string_view want;
  };
  // The 31-byte token is one short of the minimum; the host cases each carry one forbidden
  // character or an empty entry; the origin cases each fail IsExactOrigin by a slash, case, path,
  // user part, missing scheme or emptiness.
  const Case cases[] = {
      {"short token", std::string(10, 't'), {}, {}, kErrShortToken},
      {"token of 31 bytes", std::string(31, 't'), {}, {}, kErrShortToken},
      {"empty host after a comma", "", {"panel.local", ""}, {}, kErrInvalidHost},
      {"host with a slash", "", {"panel.local/x"}, {}, kErrInvalidHost},
      {"host with a query", "", {"a?b"}, {}, kErrInvalidHost},
      {"host with a fragment", "", {"a#b"}, {}, kErrInvalidHost},
      {"host with user", "", {"u@panel"}, {}, kErrInvalidHost},
      {"host with CR", "", {"a\rb"}, {}, kErrInvalidHost},
      {"host with LF", "", {"a\nb"}, {}, kErrInvalidHost},
      {"host with tab", "", {"a\tb"}, {}, kErrInvalidHost},
      {"host with blank", "", {"a b"}, {}, kErrInvalidHost},
      {"origin with trailing slash", "", {}, {"https://panel.local:8443/"}, kErrInvalidOrigin},
      {"upper-case scheme", "", {}, {"HTTP://panel.local"}, kErrInvalidOrigin},
      {"origin with path", "", {}, {"http://panel.local/app"}, kErrInvalidOrigin},
      {"origin with user", "", {}, {"http://u:p@panel.local"}, kErrInvalidOrigin},
      {"origin without scheme", "", {}, {"panel.local"}, kErrInvalidOrigin},
      {"empty origin", "", {}, {""}, kErrInvalidOrigin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = Base();
    o.Token = c.token;
    o.Hosts = c.hosts;
    o.Origins = c.origins;
    auto a = New(o);
    ASSERT_THAT(a, FailsWith(c.want));
    // No refusal may leave a data root behind.
    EXPECT_FALSE(Exists("data"));
  }
}

// A 32-byte token is exactly the minimum; "Panel.Local" must come out lower-cased beside the three
// loopback names, while origins keep their text.
TEST_F(NewTest, BuildsHostAndOriginSets) {
  Options o = Base();
  o.Token = std::string(32, 't');
  o.Hosts = {"Panel.Local", "other.example"};
  o.Origins = {"https://panel.local:8443", "http://localhost:5173"};
  auto a = New(o);
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Access::Hosts(**a), (std::set<std::string>{"localhost", "127.0.0.1", "::1",
                                                       "panel.local", "other.example"}));
  EXPECT_EQ(Access::Origins(**a),
            (std::set<std::string>{"https://panel.local:8443", "http://localhost:5173"}));
  EXPECT_EQ(Access::AppOptions(**a).Token, o.Token);
  EXPECT_THAT((*a)->Close(), IsOk());
}

// The editor is checked before the platform application creates the data root.
TEST_F(NewTest, EditorRefusedBeforeDataRoot) {
  struct Case {
    std::string name;
    std::function<void()> setup;
  };
  // Three ways for the entry page not to be a regular file; the link case points at a real file
  // and is still refused.
  const Case cases[] = {
      {"no index.html", [&] { fs::remove(tmp_.Join("ui/index.html")); }},
      {"index.html is a folder", [&] { fs::create_directory(tmp_.Join("ui/index.html")); }},
      {"index.html is a link",
       [&] { fs::create_symlink(tmp_.Join("elsewhere.html"), tmp_.Join("ui/index.html")); }},
  };
  tmp_.WriteFile("elsewhere.html", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The editor folder is rebuilt for each case so one case's setup does not leak into the next.
    fs::remove_all(tmp_.Join("ui"));
    fs::create_directory(tmp_.Join("ui"));
    c.setup();
    auto a = New(Base());
    ASSERT_THAT(a, FailsWith(kErrEditorIndex));
    EXPECT_FALSE(Exists("data"));
  }
}

// The errno of opening a missing collaboration folder reaches the caller unchanged, still before
// the data root is made.
TEST_F(NewTest, FolderOpeningErrorsComeAsTheyAre) {
  Options o = Base();
  o.SharedRoot = tmp_.Join("missing");
  auto a = New(o);
  EXPECT_THAT(a, FailsWithErrno(ENOENT));
  EXPECT_FALSE(Exists("data"));
}

// Without project writes only the given folders and the platform application are opened.
TEST_F(NewTest, ReadOnlyServerOpensNothingElse) {
  Options o = Base();
  o.SharedRoot = tmp_.Join("shared");
  auto a = New(o);
  ASSERT_THAT(a, IsOk());
  App& app = **a;
  const Catalogs& catalogs = Access::CatalogsOf(app);
  EXPECT_TRUE(Access::UI(app));
  EXPECT_FALSE(Access::Toolchains(catalogs));
  EXPECT_TRUE(Access::Shared(catalogs));
  EXPECT_EQ(app.Platform().Paths.Root, tmp_.Join("data"));
  EXPECT_EQ(Access::Recovery(app), nullptr);
  EXPECT_EQ(Access::Vault(app), nullptr);
  EXPECT_FALSE(Access::Hub(app));
  EXPECT_FALSE(Access::SharedOwner(catalogs).valid());
  EXPECT_FALSE(Exists("data/data/recovery"));
  EXPECT_TRUE(fs::is_empty(tmp_.Join("shared")));
  EXPECT_THAT(app.Close(), IsOk());
}

// The collaboration subfolders must be real folders with mode 0700, and both store locks stay held
// until Close releases them.
TEST_F(NewTest, ProjectWritesPrepareTheStores) {
  auto a = New(Writer());
  ASSERT_THAT(a, IsOk());
  for (std::string_view folder : {"heads", "snapshots", "blobs", "projects"}) {
    SCOPED_TRACE(folder);
    struct stat st;
    ASSERT_EQ(::lstat(tmp_.Join("shared/" + std::string(folder)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  EXPECT_TRUE(Exists("shared/instance.json"));
  EXPECT_TRUE(Exists("shared/.ostrel-quenn-writer.lock"));
  EXPECT_TRUE(Exists("data/data/recovery/.ostrel-quenn-recovery.lock"));
  EXPECT_FALSE(Claimable("shared", StoreLock::kCollaboration));
  EXPECT_FALSE(Claimable("data/data/recovery", StoreLock::kRecovery));

  EXPECT_THAT((*a)->Close(), IsOk());
  EXPECT_TRUE(Claimable("shared", StoreLock::kCollaboration));
  EXPECT_TRUE(Claimable("data/data/recovery", StoreLock::kRecovery));
}

// Both servers point at one shared folder, so the second one fails on the collaboration lock.
TEST_F(NewTest, SecondWriterOnOneStoreFails) {
  auto first = New(Writer("one"));
  ASSERT_THAT(first, IsOk());
  auto second = New(Writer("two"));
  ASSERT_THAT(second, FailsWith(platform::kCollaborationLockHeld));
  // The second server's own backup store was opened, and is closed again.
  EXPECT_TRUE(Exists("two/data/recovery/.ostrel-quenn-recovery.lock"));
  EXPECT_TRUE(Claimable("two/data/recovery", StoreLock::kRecovery));
  // The first one keeps both of its stores.
  EXPECT_FALSE(Claimable("shared", StoreLock::kCollaboration));
  EXPECT_FALSE(Claimable("one/data/recovery", StoreLock::kRecovery));
  EXPECT_THAT((*first)->Close(), IsOk());
}

// The collaboration store's identity must read the same on the second start as on the first.
TEST_F(NewTest, IdentityIsKeptAcrossStarts) {
  std::string id;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto a = New(Writer());
    ASSERT_THAT(a, IsOk());
    auto got = Access::CatalogsOf(**a).sharedIdentity();
    ASSERT_THAT(got, IsOk());
    if (start == 0) id = *got;
    EXPECT_EQ(*got, id);
    EXPECT_THAT((*a)->Close(), IsOk());
  }
}

TEST_F(NewTest, InvalidIdentityEndsStartUp) {
  // An invalid id in instance.json ends New after the locks were taken, so this also checks that
  // the fail path releases both stores.
  tmp_.WriteFile("shared/instance.json", R"({"formatVersion":1,"id":"-bad"})");
  auto a = New(Writer());
  ASSERT_THAT(a, FailsWith(kErrInvalidIdentity));
  EXPECT_TRUE(Claimable("shared", StoreLock::kCollaboration));
  EXPECT_TRUE(Claimable("data/data/recovery", StoreLock::kRecovery));
}

// Close stops history maintenance first: a pending compaction never runs, a running one is
// awaited.
TEST_F(NewTest, CloseStopsHistoryMaintenanceFirst) {
  auto a = New(Writer());
  ASSERT_TRUE(a) << a.error().message;
  // pending turns true only if the dropped task ran; finished turns true only if the platform
  // context was still live at the end of the running task.
  std::atomic<bool> pending{false}, finished{false};
  std::promise<void> started;
  projecthistory::Maintenance& m = (*a)->HistoryMaintenance();
  m.Schedule("pending", [&] { pending = true; });
  m.schedule("running", std::chrono::milliseconds(0), [&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The platform application is still open while the task runs.
    finished = !(*a)->Platform().Context.Done();
  });
  // Waiting for started ensures the task is running when Close begins, so Close has to await it
  // rather than drop it.
  started.get_future().wait();
  EXPECT_TRUE((*a)->Close());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(pending);
}

// Close runs every step even when the platform application refuses to stop, and reports that.
TEST_F(NewTest, CloseRunsEveryStepAndJoinsFailures) {
  auto a = New(Writer());
  ASSERT_THAT(a, IsOk());
  // An open operation on the platform application makes its Close refuse, while every earlier step
  // must still release its store.
  auto op = (*a)->Platform().Begin();
  ASSERT_THAT(op, IsOk());
  auto closed = (*a)->Close();
  ASSERT_THAT(closed, FailsWith("active operations must finish before shutdown"));
  EXPECT_FALSE((*a)->Platform().Context.Done());
  EXPECT_TRUE(Claimable("shared", StoreLock::kCollaboration));
  EXPECT_TRUE(Claimable("data/data/recovery", StoreLock::kRecovery));
  EXPECT_FALSE(Access::Shared(Access::CatalogsOf(**a)));
  EXPECT_FALSE(Access::UI(**a));
  // With the operation released, the second Close succeeds and the platform context is done.
  op->Release();
  // The backup store closes only once; the platform application now stops.
  EXPECT_THAT((*a)->Close(), IsOk());
  EXPECT_TRUE((*a)->Platform().Context.Done());
}

}  // namespace
}  // namespace app
