// For the tests of the application's routes: applications built in a temporary folder and closed
// (without failure) when the test ends, requests served through their front, and the API's error
// body.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/testing/access.h"
#include "core/http/testing/recorder.h"
#include "tests/support/tempdir.h"

namespace app::testing {

class AppTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& a : apps_) EXPECT_TRUE(a->Close());
  }

  // Options of a server whose data folder is "data" in tmp_.
  Options Base() const {
    Options o;
    o.DataRoot = tmp_.Join("data");
    return o;
  }
  // Builds the application of `o`; it becomes app_ and is closed when the test ends. The test
  // cannot go on without it: a refusal stops the test program.
  App& Make(Options o) {
    auto a = New(std::move(o));
    if (!a) {
      ADD_FAILURE() << "app::New: " << a.error().message;
      std::abort();
    }
    apps_.push_back(std::move(*a));
    app_ = apps_.back().get();
    return *app_;
  }
  // Serves `method` `target` through app_'s front; a body goes as JSON.
  http::test::Recorder Do(std::string_view method, std::string_view target,
                          std::string_view body = "") {
    auto t = http::test::NewRequest(method, target, body);
    if (!body.empty()) t.req.header.Set("Content-Type", "application/json");
    http::test::Recorder w;
    app_->ServeHTTP(w, t.req);
    return w;
  }

  // The answer body of the API error `code` with `message`.
  static std::string ErrorBody(std::string_view code, std::string_view message) {
    return "{\"error\":{\"code\":\"" + std::string(code) + "\",\"message\":\"" +
           std::string(message) + "\"}}\n";
  }

  testsupport::TempDir tmp_;
  App* app_ = nullptr;  // the application built last

 private:
  std::vector<std::unique_ptr<App>> apps_;
};

}  // namespace app::testing
