// Validation of Manager requests against the floor of one compact json::Writer encoding of the
// same record, in the same run: an install padded close to the transfer limit (128 credentials,
// a frame policy of 32 origins) and a software update carrying a 32 KiB envelope. Validation
// encodes the measured records once itself, so the goal is at most 1.5 times the floor.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/write.h"
#include "core/managerwire/request.h"

namespace {

std::string Digest(char c) { return std::string(64, c); }

managerwire::ManagerRequest Base(std::string operation) {
  managerwire::ManagerRequest r;
  r.formatVersion = 1;
  r.projectId = "plant-7";
  r.profileId = "panel-1";
  r.requestId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  r.operation = std::move(operation);
  return r;
}

// About 1,040,000 bytes once encoded: 128 credentials of some 8 KB each.
managerwire::ManagerRequest Install() {
  managerwire::ManagerRequest r = Base("install");
  managerwire::ManagerInstall& in = r.install.emplace();
  in.sha256 = Digest('a');
  in.package = "pkg-" + in.sha256 + ".vornpkg";
  in.buildId = "build-42";
  in.projectName = "Linea di confezionamento 3";
  for (int i = 0; i < 128; ++i) {
    in.credentials.push_back({"plc-" + std::to_string(i), i % 2 ? "mysql" : "opcua",
                              std::string(200, 'u'), std::string(7900, 'p'), ""});
  }
  std::vector<std::string> origins;
  for (int i = 0; i < 32; ++i)
    origins.push_back("https://hmi-" + std::to_string(i) + ".plant.example");
  in.framePolicy = managerwire::FramePolicy{1, std::move(origins)};
  in.replacement = managerwire::ProjectReplacement{
      Digest('1'), "old-project", "panel-0", "", "", managerwire::kReplacementDataPolicy, true};
  return r;
}

managerwire::ManagerRequest Update() {
  managerwire::ManagerRequest r = Base("software-update");
  managerwire::ManagerSoftwareUpdate& s = r.software.emplace();
  s.sha256 = Digest('b');
  s.package = "update-" + s.sha256 + ".zip";
  s.expectedBinarySha256 = Digest('c');
  std::string payload = R"({"payload":{"schema":1,"product":"K58342","notes":[)";
  while (payload.size() < 32768 - 200) payload += R"("release note line with some words",)";
  payload += R"("end"]},"signature":")" + std::string(88, 'A') + R"("})";
  s.envelope = payload.substr(0, 32768);
  while (s.envelope.size() < 32768) s.envelope += ' ';
  return r;
}

managerwire::ManagerRequest Record(int64_t which) { return which == 0 ? Install() : Update(); }
const char* Label(int64_t which) { return which == 0 ? "install" : "software-update"; }

void BM_Validate(benchmark::State& state) {
  const managerwire::ManagerRequest r = Record(state.range(0));
  if (auto st = r.Validate(); !st) {
    state.SkipWithError(st.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    base::Status st = r.Validate();
    benchmark::DoNotOptimize(st);
  }
  state.SetLabel(Label(state.range(0)));
}

// The floor: one compact encoding of the same record.
void BM_EncodeFloor(benchmark::State& state) {
  const managerwire::ManagerRequest r = Record(state.range(0));
  for (auto _ : state) {
    std::string out;
    json::Writer w(out);
    r.Write(w);
    (void)w.Finish();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(Label(state.range(0)));
}

BENCHMARK(BM_Validate)->Arg(0)->Arg(1);
BENCHMARK(BM_EncodeFloor)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
