// The server program for tests that update it from a release feed on loopback: the real entry,
// with the release feed, the release key and the feed's certificate taken from the environment
// (VORN_TEST_RELEASE_FEED, VORN_TEST_RELEASE_KEY, VORN_TEST_FEED_CERT, PEM texts), which the
// program itself never reads: it knows only the maker's feed and its built-in key.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/services/api/options.h"
#include "cmd/vorn-ostrel/run.h"
#include "core/platform/memory.h"
#include "core/projectsource/pool.h"

int main(int argc, char** argv) {
  platform::ReturnMemoryAfterWork(platform::ArenasFor(projectsource::SharedPoolThreads()));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::Run(args, std::cout, std::cerr, [](app::Options& o) {
    if (const char* feed = std::getenv("VORN_TEST_RELEASE_FEED")) o.PublicReleaseFeed = feed;
    if (const char* key = std::getenv("VORN_TEST_RELEASE_KEY")) o.ReleasePublicKey = key;
    if (const char* cert = std::getenv("VORN_TEST_FEED_CERT")) {
      http::Client client;
      client.RootCAs = cert;
      o.ReleaseHTTPClient = client;
    }
  });
}
