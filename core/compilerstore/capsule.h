// Original compilers: a compiler folder as it was captured for distribution ("toolchain.json",
// "source-digests.json", "source/..." and optional legacy base images), proved against its own
// records, and the component group of each of its files. Store::Index (store.h) stores one.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/compilerstore/records.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrSourceInventory[] = "bounded compiler source inventory required";
inline constexpr char kErrCompilerDigest[] = "compiler digest required";
inline constexpr char kErrCapturedInputs[] =
    "original compiler identity does not match captured inputs";
inline constexpr char kErrUnsafeSource[] = "unsafe compiler source inventory";
inline constexpr char kErrBaseArchive[] = "invalid legacy compiler base archive";

inline constexpr std::string_view kToolchainFile = "toolchain.json";
inline constexpr std::string_view kSourceDigestsFile = "source-digests.json";
inline constexpr int64_t kToolchainBound = 8 << 20;
inline constexpr int64_t kSourceDigestsBound = 64 << 20;
inline constexpr size_t kMaxSources = 200000;

// The maker's module paths below a "vendor" folder: "<host>/k58342/<core module>/...", whose
// modules form one dependency group each.
inline constexpr std::string_view kMakerModuleHost = "vorn-technology.com";
inline constexpr std::string_view kMakerCoreModule = "quenn";

// An original compiler, proved.
struct capsule {
  std::map<std::string, std::string, std::less<>> toolchain;  // raw JSON of each member
  std::vector<File> files;  // executable false, in ascending byte order of name
  Compiler compiler;
  std::string digest;           // the compiler digest
  std::string toolchainSha256;  // of "toolchain.json"
};

// Proves the original compiler folder `root` against its own records, hashing every file.
base::Result<capsule> inspectCapsule(const base::Context& ctx, const platform::Root& root);
// The component group of a file of an original compiler.
std::string componentGroup(std::string_view name);
// `json` without the white space outside its strings, once it reads as JSON.
base::Result<std::string> compact(std::string_view json);
// The captured-input identity hashed into the compiler digest: the source inventory and the
// captured members of "toolchain.json", compact.
base::Result<std::string> capturedInputs(
    std::string_view sourceDigests,
    const std::map<std::string, std::string, std::less<>>& toolchain);

}  // namespace compilerstore
