// Test helpers of the history store: a temporary project directory, publishing under a lease,
// planting hand-made revisions, and the git program as an outside judge of the repository.
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/parse.h"
#include "core/projecthistory/store.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace projecthistory {

// The JSON value of `text`, which must be valid.
inline json::Value Json(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// What `read` answers, run on a thread of its own. A read still running after a generous minute
// is taken for a hang: no test can stop that thread, so the test program ends there.
template <class F>
auto WithinDeadline(F read) -> decltype(read()) {
  std::packaged_task<decltype(read())()> task(std::move(read));
  auto answer = task.get_future();
  std::thread(std::move(task)).detach();
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "a history read hangs";
    std::abort();
  }
  return answer.get();
}

class HistoryTest : public ::testing::Test {
 protected:
  struct GitRun {
    int status = -1;
    std::string out;
    std::string err;
  };

  // The project directory.
  const std::string& project() const { return tmp_.path(); }
  // The revisions folder and the repository inside it.
  std::string Revisions() const { return tmp_.Join(kRevisionsFolder); }
  std::string GitDir() const { return Revisions() + "/git"; }

  // Opens the history of `id`; a failure fails the test and gives null.
  std::unique_ptr<Store> Open(std::string_view id = "p1", bool create = true) const {
    auto s = open(project(), id, create);
    if (!s) {
      ADD_FAILURE() << "open: " << s.error().message;
      return nullptr;
    }
    return std::move(*s);
  }

  // A small project document of project `id`.
  static json::Value Doc(std::string_view id, std::string_view name = "Linea 1") {
    auto v =
        json::Parse(R"({"formatVersion":1,"id":")" + std::string(id) + R"(","name":")" +
                    std::string(name) + R"(","description":"<a&b>","machines":[],"revision":7})");
    return *v;
  }

  // Publishes under a lease of `store`.
  static base::Result<Publication> Publish(Store& store, const json::Value& doc,
                                           std::string_view parent = "",
                                           std::string_view author = "",
                                           const std::optional<json::Value>& lock = std::nullopt,
                                           std::string_view media = "",
                                           std::string_view action = "push") {
    auto held = store.TakeLease();
    if (!held) return std::unexpected(held.error());
    return store.prepare(doc, lock, media, parent, author, action);
  }

  // Writes a commit of `files` (with `parents`) by hand and points reference `ref` at it; the
  // commit's hash. Tests make revisions the store would never write with it.
  static git_oid Plant(Store& store, const std::map<std::string, std::string>& files,
                       std::string_view ref, const std::vector<git_oid>& parents = {},
                       git_filemode_t mode = GIT_FILEMODE_BLOB) {
    git_repository* repo = store.repo();
    git_treebuilder* builder = nullptr;
    EXPECT_EQ(git_treebuilder_new(&builder, repo, nullptr), 0);
    TreeBuilder own_builder(builder);
    for (const auto& [name, bytes] : files) {
      auto blob = store.gitBlob(bytes);
      EXPECT_TRUE(blob);
      EXPECT_EQ(git_treebuilder_insert(nullptr, builder, name.c_str(), &*blob, mode), 0);
    }
    git_oid tree_id, commit_id;
    EXPECT_EQ(git_treebuilder_write(&tree_id, builder), 0);
    git_tree* tree = nullptr;
    EXPECT_EQ(git_tree_lookup(&tree, repo, &tree_id), 0);
    Tree own_tree(tree);
    std::vector<Commit> owned;
    std::vector<const git_commit*> raw;
    for (const git_oid& p : parents) {
      git_commit* c = nullptr;
      EXPECT_EQ(git_commit_lookup(&c, repo, &p), 0);
      owned.emplace_back(c);
      raw.push_back(c);
    }
    git_signature* sig = nullptr;
    EXPECT_EQ(git_signature_new(&sig, "Test", "t@example.invalid", 1700000000, 0), 0);
    Signature own_sig(sig);
    EXPECT_EQ(git_commit_create(&commit_id, repo, nullptr, sig, sig, nullptr, "test\n", tree,
                                raw.size(), raw.data()),
              0);
    git_reference* r = nullptr;
    EXPECT_EQ(git_reference_create(&r, repo, std::string(ref).c_str(), &commit_id, 1, nullptr), 0);
    git_reference_free(r);
    return commit_id;
  }

  // Runs git on the repository with a configuration of its own; standard output and error.
  GitRun Git(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--git-dir=" + GitDir()};
    all.insert(all.end(), args.begin(), args.end());
    return RunGit(all);
  }
  GitRun RunGit(const std::vector<std::string>& args) const {
    testsupport::Process p("/usr/bin/git", args,
                           {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                            "GIT_AUTHOR_NAME=Test", "GIT_AUTHOR_EMAIL=t@example.invalid",
                            "GIT_COMMITTER_NAME=Test", "GIT_COMMITTER_EMAIL=t@example.invalid"},
                           tools_.Join("out"), tools_.Join("err"));
    p.CloseInput();
    GitRun run;
    run.status = p.Wait();
    run.out = p.Out();
    run.err = p.Err();
    return run;
  }

  testsupport::TempDir tmp_;
  testsupport::TempDir tools_;
};

// With the store of project "p1" open in store_.
class OpenHistoryTest : public HistoryTest {
 protected:
  void SetUp() override {
    store_ = Open();
    ASSERT_TRUE(store_);
  }

  std::unique_ptr<Store> store_;
};

}  // namespace projecthistory
