// fuzz_replay: feeds every file of a fuzz program's corpus to its entry, as libFuzzer would run
// it once, so that a fault found by fuzzing stays found in every sanitizer build without clang.
//   fuzz_replay [--malloc-limit-mb=N] [--timeout=S] <program> <corpus folder or file>...
// An input running longer than the timeout, or one allocation larger than the limit, fails the
// replay with the input's name; the sanitizers (leaks included) fail it as in the fuzzer.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/replay.h"

// Present in sanitizer builds only.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

// What the signal handler and the allocation hook report: the input being run.
char g_input[4096];
volatile sig_atomic_t g_armed = 0;
size_t g_malloc_limit = 0;

void Say(const char* a, const char* b = "", const char* c = "") {
  for (const char* s : {a, b, c}) {
    if (::write(STDERR_FILENO, s, std::strlen(s)) < 0) return;
  }
}

void OnAlarm(int) {
  Say("fuzz_replay: timeout on ", g_input, "\n");
  ::_exit(1);
}

void OnMalloc(const volatile void*, size_t size) {
  if (!g_armed || size <= g_malloc_limit) return;
  g_armed = 0;
  char text[64];
  std::snprintf(text, sizeof text, "fuzz_replay: malloc(%zu) beyond the limit on ", size);
  Say(text, g_input, "\n");
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  ::_exit(1);
}

void OnFree(const volatile void*) {}

bool Option(std::string_view arg, std::string_view name, size_t& out) {
  if (!arg.starts_with(name)) return false;
  arg.remove_prefix(name.size());
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), out);
  return ec == std::errc() && end == arg.data() + arg.size();
}

// The files of `path` in name order (a folder's regular files, or the file itself).
std::vector<std::filesystem::path> Inputs(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::is_directory(path)) return {path};
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs one input from a buffer of exactly its size, as libFuzzer does, so a read past its end
// is caught.
void Run(fuzzsupport::Entry entry, std::string_view name, const std::string& bytes,
         unsigned timeout) {
  std::snprintf(g_input, sizeof g_input, "%.*s", static_cast<int>(name.size()), name.data());
  auto data = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  ::alarm(timeout);
  g_armed = 1;
  entry(data.get(), bytes.size());
  g_armed = 0;
  ::alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t malloc_mb = 2048, timeout = 60;
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!Option(arg, "--malloc-limit-mb=", malloc_mb) && !Option(arg, "--timeout=", timeout)) {
      args.push_back(arg);
    }
  }
  if (args.size() < 2 || args[0].starts_with("-")) {
    std::fprintf(stderr,
                 "usage: fuzz_replay [--malloc-limit-mb=N] [--timeout=S] <program> <corpus>...\n");
    return 2;
  }
  const auto programs = fuzzsupport::Programs();
  auto program = std::find_if(programs.begin(), programs.end(),
                              [&](const fuzzsupport::Program& p) { return p.name == args[0]; });
  if (program == programs.end()) {
    std::fprintf(stderr, "fuzz_replay: no fuzz program %.*s\n", static_cast<int>(args[0].size()),
                 args[0].data());
    return 2;
  }
  g_malloc_limit = malloc_mb << 20;
  if (__sanitizer_install_malloc_and_free_hooks) {
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  }
  ::signal(SIGALRM, OnAlarm);

  const auto start = std::chrono::steady_clock::now();
  size_t count = 1;
  Run(program->entry, "the empty input", "", static_cast<unsigned>(timeout));
  for (size_t i = 1; i < args.size(); ++i) {
    for (const auto& path : Inputs(std::filesystem::path(args[i]))) {
      std::ifstream file(path, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
        return 1;
      }
      std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      Run(program->entry, path.native(), bytes, static_cast<unsigned>(timeout));
      ++count;
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("%.*s: %zu inputs in %lld ms\n", static_cast<int>(args[0].size()), args[0].data(),
              count, static_cast<long long>(ms));
  return 0;
}
