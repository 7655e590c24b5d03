// A store in a temporary folder for the package's tests, with helpers that put components in it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/compilerstore/blobs.h"
#include "core/compilerstore/component_archive.h"
#include "core/compilerstore/store.h"
#include "tests/support/tempdir.h"

namespace compilerstore::testing {

// A stream over `data`.
inline base::ReadFunc StringReader(std::string data) {
  return [data = std::move(data), pos = size_t{0}](char* p, size_t n) mutable {
    const size_t take = std::min(n, data.size() - pos);
    std::memcpy(p, data.data() + pos, take);
    pos += take;
    return base::Result<size_t>(take);
  };
}

struct FileSpec {
  std::string name;
  std::string content;
  bool executable = false;
};

// The compiler every test recipe names.
inline Compiler TestCompiler() { return Compiler{"vorn-web", "1.0.0", "web-linux-amd64", "3"}; }

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = New(tmp_.Join("store"), tmp_.Join("catalog"));
    ASSERT_TRUE(s) << s.error().message;
    store_ = *s;
  }

  // The files of `specs` as inventory entries, in name order.
  static std::vector<File> Entries(const std::vector<FileSpec>& specs) {
    std::vector<File> files;
    for (const auto& f : specs) {
      files.push_back(
          File{f.name, SHA(f.content), static_cast<int64_t>(f.content.size()), f.executable});
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.name < b.name; });
    return files;
  }

  // The record of the component of `specs` in `group`, without its archive fields.
  static Component RecordOf(const std::string& group, const std::vector<File>& files) {
    int64_t expanded = 0;
    for (const File& f : files) expanded += f.bytes;
    return Component{SHA(Encode(ComponentManifest{kInventoryFormat, group, files})),
                     "",
                     0,
                     expanded,
                     static_cast<int64_t>(files.size()),
                     group};
  }

  // Stores the blobs of `specs` and publishes their component; its record.
  Component Publish(const std::string& group, const std::vector<FileSpec>& specs) {
    const std::vector<File> files = Entries(specs);
    Component c = RecordOf(group, files);
    auto s = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
      for (const auto& f : specs) {
        auto stored =
            storeBlob(ctx_, root, f.name, SHA(f.content), static_cast<int64_t>(f.content.size()),
                      f.executable, StringReader(f.content));
        if (!stored) return stored;
      }
      return publishArchive(ctx_, root, kInventoryFormat, group, files, c);
    });
    EXPECT_TRUE(s) << s.error().message;
    return c;
  }

  // A valid recipe of `components` (one of which must be the metadata group).
  static Recipe RecipeOf(std::vector<Component> components) {
    return Recipe{kRecipeFormat,  std::string(kRecipeKind), SHA("compiler"),
                  TestCompiler(), SHA("toolchain"),         std::move(components)};
  }

  // The metadata component every recipe needs.
  Component PublishMetadata() {
    return Publish("metadata",
                   {{"toolchain.json", "{\"id\":\"vorn-web\"}"}, {"source-digests.json", "{}"}});
  }

  std::string InStore(const std::string& name) const { return tmp_.Join("store/" + name); }
  std::string ArchiveOf(const Component& c) const {
    return tmp_.ReadFile("store/" + componentFolder(c.digest) + "/" + std::string(kArchiveFile));
  }
  // The names in a folder of the store, sorted.
  std::vector<std::string> Listing(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(InStore(folder))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir tmp_;
  base::Context ctx_ = base::Context::Background();
  Store store_;
};

}  // namespace compilerstore::testing
