// A test fixture with a temporary folder holding an empty folder "store", opened as a confined
// root: tests act through root() and look at the outcome through tmp_.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/root.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace testsupport {

class RootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(tmp_.Join("store"));
    auto r = platform::Root::Open(tmp_.Join("store"));
    ASSERT_THAT(r, IsOk());
    root_.emplace(std::move(*r));
  }

  platform::Root& root() { return *root_; }
  // The name of the store's entry `name` relative to tmp_ (for Join, ReadFile, WriteFile).
  static std::string InStore(std::string_view name) {
    std::string p("store/");
    p += name;
    return p;
  }

  TempDir tmp_;
  std::optional<platform::Root> root_;
};

}  // namespace testsupport
