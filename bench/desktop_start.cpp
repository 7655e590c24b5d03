// The desktop program with the real server, from an assembled release folder.
//
// BM_DesktopStart: the launcher starts until desktop.json exists. Its floor starts the server
// directly with the runner's command line until "/health" answers, polling every 100 ms as the
// runner does, plus installation::Verify of the folder.
// BM_DesktopQuit: `--quit` until the launcher has ended. Its floor closes the server's standard
// input and waits for its end, plus one monitor period of the runner.
//
// Wall times are the figures (the work is in child processes); "child_cpu_ms" is the CPU time of
// the reaped children per iteration.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/installation/inventory.h"
#include "desktopapp/desktopapp.h"
#include "tests/support/httpclient.h"
#include "tests/support/process.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = "0.8.105";

double ChildCpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Release {
  testsupport::TempDir tmp;
  std::string folder = tmp.Join("release");
  std::string root = tmp.Join("root");
  Release() {
    fs::create_directory(folder);
    testsupport::AssembleDesktopRelease(folder, DESKTOP_BINARY, VORN_OSTREL_BINARY, kVersion);
  }
  std::string Desktop() const { return root + "/data/desktop.json"; }
  std::vector<std::string> Args(int port) const {
    return {"--no-tray", "--no-browser", "--data-root", root, "--port", std::to_string(port)};
  }
  std::unique_ptr<testsupport::Process> Launch(int port) const {
    return std::make_unique<testsupport::Process>(
        folder + "/vorn-ostrel-desktop", Args(port), std::vector<std::string>{},
        tmp.Join("launcher.out"), tmp.Join("launcher.err"));
  }
  // Waits until the launcher's runner has published desktop.json.
  bool AwaitDesktop(testsupport::Process& launcher) const {
    for (int i = 0; i < 120000; ++i) {
      if (fs::exists(Desktop())) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    launcher.Signal(SIGTERM);
    return false;
  }
  void Quit(int port) const {
    auto a = Args(port);
    a.push_back("--quit");
    testsupport::Process quit(folder + "/vorn-ostrel-desktop", a, {}, tmp.Join("quit.out"),
                              tmp.Join("quit.err"));
    quit.Wait(std::chrono::seconds(60));
  }
  // The server started directly with the runner's command line.
  std::unique_ptr<testsupport::Process> Server(int port) const {
    auto paths = platform::UserPaths("Ostrel", root);
    desktopapp::Options o;
    o.releaseFolder = folder;
    o.version = kVersion;
    o.port = port;
    auto endpoint = desktopapp::ListenEndpoint("", port, false, 0);
    return std::make_unique<testsupport::Process>(
        folder + "/vorn-ostrel", desktopapp::ServerArgs(o, *endpoint, *paths, ::getpid()),
        std::vector<std::string>{}, tmp.Join("server.out"), tmp.Join("server.err"));
  }
  static bool Healthy(int port) {
    testsupport::HttpCall call;
    call.target = "/health";
    call.wait_seconds = 1;
    return testsupport::Http("127.0.0.1:" + std::to_string(port), call).status == 200;
  }
  // Polls "/health" at once, then every 100 ms, as the runner does.
  static bool AwaitHealth(int port) {
    for (int i = 0; i < 600; ++i) {
      if (Healthy(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

Release& Shared() {
  static Release r;
  return r;
}

void BM_DesktopStart(benchmark::State& state) {
  const Release& r = Shared();
  double cpu = 0;
  for (auto _ : state) {
    const int port = testsupport::FreePort();
    const double before = ChildCpuMs();
    auto launcher = r.Launch(port);
    if (!r.AwaitDesktop(*launcher)) {
      state.SkipWithError("the desktop did not start");
      break;
    }
    state.PauseTiming();
    r.Quit(port);
    launcher->Wait(std::chrono::seconds(60));
    cpu += ChildCpuMs() - before;
    state.ResumeTiming();
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_DesktopStartFloor(benchmark::State& state) {
  const Release& r = Shared();
  // The runner's data folders exist at every start but the first.
  (void)platform::UserPaths("Ostrel", r.root)->Initialize();
  double cpu = 0;
  for (auto _ : state) {
    const int port = testsupport::FreePort();
    const double before = ChildCpuMs();
    if (!installation::Verify(r.folder, "ostrel", kVersion)) {
      state.SkipWithError("the release folder does not verify");
      break;
    }
    auto server = r.Server(port);
    if (!Release::AwaitHealth(port)) {
      state.SkipWithError("the server did not answer");
      break;
    }
    state.PauseTiming();
    server->CloseInput();
    server->Wait(std::chrono::seconds(60));
    cpu += ChildCpuMs() - before;
    state.ResumeTiming();
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_DesktopQuit(benchmark::State& state) {
  const Release& r = Shared();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int port = testsupport::FreePort();
    auto launcher = r.Launch(port);
    if (!r.AwaitDesktop(*launcher)) {
      state.SkipWithError("the desktop did not start");
      break;
    }
    const double before = ChildCpuMs();
    state.ResumeTiming();
    r.Quit(port);
    launcher->Wait(std::chrono::seconds(60));
    cpu += ChildCpuMs() - before;
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_DesktopQuitFloor(benchmark::State& state) {
  const Release& r = Shared();
  const desktopapp::RunPeriods periods;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int port = testsupport::FreePort();
    auto server = r.Server(port);
    if (!Release::AwaitHealth(port)) {
      state.SkipWithError("the server did not answer");
      break;
    }
    const double before = ChildCpuMs();
    state.ResumeTiming();
    server->CloseInput();
    server->Wait(std::chrono::seconds(60));
    std::this_thread::sleep_for(periods.monitor);
    cpu += ChildCpuMs() - before;
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DesktopStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DesktopStartFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DesktopQuit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DesktopQuitFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
