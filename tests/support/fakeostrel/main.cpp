// A stand-in for the server program in desktop tests: records its arguments and environment in
// "fake-ostrel.txt" under its --data-root, answers "/health" as FAKE_OSTREL_MODE says
// ("healthy", the default; "hang": never healthy; "crash": exits 3 at once; "die": healthy, then
// exits 4 after 300 ms) and ends when its standard input closes.
#include <unistd.h>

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
  const std::string mode = m ? m : "healthy";
  const char* v = std::getenv("FAKE_OSTREL_VERSION");
  const std::string version = v ? v : "0.8.105";
  {
    std::ofstream out(root + "/fake-ostrel.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
    for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
  }
  if (mode == "crash") return 3;
  auto server = http::Server::Listen(listen, [&](http::ResponseWriter& w, http::Request& r) {
    if (r.path != "/health" || mode == "hang") {
      w.WriteHeader(503);
      return;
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
  if (mode == "die") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(4);
  }
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  std::_Exit(0);
}
