// A stand-in for the server program in desktop tests: records its arguments and environment in
// "fake-ostrel.txt" under its --data-root, answers "/health" as FAKE_OSTREL_MODE says
// ("healthy", the default; "hang": never healthy; "crash": exits 3 at once; "die": exits 4 300 ms
// after its first health answer; "stranger": healthy, but naming another desktop owner, so a
// launcher's trial never passes) and ends when its standard input closes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/http/server.h"

extern char** environ;

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0", root, owner = "0";
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listen") listen = argv[i + 1];
    if (a == "--data-root") root = argv[i + 1];
    if (a == "--desktop-owner-pid") owner = argv[i + 1];
  }
  const char* m = std::getenv("FAKE_OSTREL_MODE");
  std::string mode = m ? m : "healthy";
  if (const char* under = std::getenv("FAKE_OSTREL_ONLY_UNDER")) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || !std::string(self, static_cast<size_t>(n)).starts_with(std::string(under) + "/"))
      mode = "healthy";
  }
  const auto healthyFrom =
      std::chrono::steady_clock::now() + std::chrono::seconds(mode == "slow" ? 2 : 0);
  const char* v = std::getenv("FAKE_OSTREL_VERSION");
  const std::string version = v ? v : "0.8.105";
  {
    std::ofstream out(root + "/fake-ostrel.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
    for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
  }
  if (mode == "crash") return 3;
  if (mode == "stranger") owner = "1";
  std::atomic<bool> dying = false;
  auto server = http::Server::Listen(listen, [&](http::ResponseWriter& w, http::Request& r) {
    if (r.path != "/health" || mode == "hang" || std::chrono::steady_clock::now() < healthyFrom) {
      w.WriteHeader(503);
      return;
    }
    if (mode == "die" && !dying.exchange(true)) {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::_Exit(4);
      }).detach();
    }
    (void)w.Write("{\"application\":\"Vorn Ostrel API\",\"engine\":\"quenn\",\"version\":\"" +
                  version + "\",\"processId\":" + std::to_string(::getpid()) +
                  ",\"ownerProcessId\":" + owner + "}");
  });
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().What().c_str());
    return 2;
  }
  std::thread serving([&] { (void)(*server)->Serve(); });
  serving.detach();
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  std::_Exit(0);
}
