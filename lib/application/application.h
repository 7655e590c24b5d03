// The identity record of the program: what it is called, which release it is and how it was built.
#pragma once

#include <string>

namespace application {

// What the program says about itself; empty fields are filled by New.
struct Config {
  std::string Code{};
  std::string Name{};
  std::string Description{};
  std::string Language{};
  std::string Package{};
  std::string Major{};
  std::string Minor{};
  std::string Patch{};
};

// The release and the build that made this binary.
struct Version {
  std::string Major{};
  std::string Minor{};
  std::string Patch{};
  std::string GitCommit{};
  std::string GitBranch{};
  std::string BuildDate{};
  std::string QuennVersion{};
  std::string Compiler{};
  std::string Platform{};

  // "major.minor.patch".
  std::string String() const;
  // Seven lines, each ended by a newline: "Version 1.2.3", then GitCommit, GitBranch, BuildDate,
  // QuennVersion, Compiler and Platform, each followed by a blank and its value.
  std::string Details() const;
};

// The identity record.
struct Application {
  application::Config Config;
  application::Version Version;

  // The main package path, a blank, "V" and the version: "... V0.8.105".
  std::string String() const;
};

// The main package path of this program, recorded at build time.
extern const char* const kMainPackage;

// Fills the config's empty fields from the build and makes the version record.
Application New(Config config);

}  // namespace application
