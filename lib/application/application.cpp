/*
 * Builds the program's identity record. New fills empty config fields with defaults and takes the
 * commit, branch, date, compiler and platform from values fixed at build time. Version formats
 * these as a dotted version or as a details block of one key per line. Application puts the
 * package path before the version.
 */
#include "lib/application/application.h"

#include <string_view>
#include <utility>

// Build information; a release build sets these on the compiler's command line.
#ifndef VO_MAIN_PACKAGE
#define VO_MAIN_PACKAGE "vorn.technology/ostrel/cmd/vorn-ostrel"
#endif
#ifndef VO_GIT_COMMIT
#define VO_GIT_COMMIT "dev"
#endif
#ifndef VO_GIT_BRANCH
#define VO_GIT_BRANCH "dev"
#endif
#ifndef VO_BUILD_DATE
#define VO_BUILD_DATE "dev"
#endif

namespace application {

const char* const kMainPackage = VO_MAIN_PACKAGE;

namespace {

#if defined(__clang__)
constexpr const char* kCompiler = "clang";
#elif defined(__GNUC__)
constexpr const char* kCompiler = "gcc";
#else
constexpr const char* kCompiler = "unknown";
#endif

#if defined(__linux__)
constexpr const char* kOS = "linux";
#elif defined(__APPLE__)
constexpr const char* kOS = "darwin";
#elif defined(_WIN32)
constexpr const char* kOS = "windows";
#else
constexpr const char* kOS = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

// Only an empty field is replaced, so a value the caller gave, even "0", is kept.
void Default(std::string& field, const char* value) {
  if (field.empty()) field = std::string(value);
}

}  // namespace

// Fields are joined as given; nothing checks that they are numbers.
std::string Version::String() const { return Major + "." + Minor + "." + Patch; }

std::string Version::Details() const {
  std::string out;
  auto line = [&out](std::string_view key, std::string_view value) {
    out += key;
    out += ' ';
    out += value;
    out += '\n';
  };
  line("Version", String());
  line("GitCommit", GitCommit);
  line("GitBranch", GitBranch);
  line("BuildDate", BuildDate);
  // Holds the compiler's __VERSION__ text, as set in New.
  line("QuennVersion", QuennVersion);
  line("Compiler", Compiler);
  line("Platform", Platform);
  return out;
}

std::string Application::String() const { return Config.Package + " V" + Version.String(); }

Application New(Config config) {
  // Defaults are applied before the config is moved into app, so Config and Version both see them:
  // {.Minor = "3"} gives "0.3.0".
  Default(config.Package, kMainPackage);
  Default(config.Major, "0");
  Default(config.Minor, "0");
  Default(config.Patch, "0");
  Application app;
  app.Version = application::Version{
      .Major = config.Major,
      .Minor = config.Minor,
      .Patch = config.Patch,
      .GitCommit = VO_GIT_COMMIT,
      .GitBranch = VO_GIT_BRANCH,
      .BuildDate = VO_BUILD_DATE,
      .QuennVersion = __VERSION__,
      .Compiler = kCompiler,
      .Platform = std::string(kOS) + "/" + kArch,
  };
  app.Config = std::move(config);
  return app;
}

}  // namespace application
