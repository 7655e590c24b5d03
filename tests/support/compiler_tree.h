// Original compiler folders for the compiler store's tests and benchmarks: "toolchain.json" and
// "source-digests.json" consistent with the files written, the compiler digest computed here on
// its own (the test's oracle), optional legacy base images, nesting and shared SDK folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A file of a compiler folder; below "source/" for sources (the name without "source/").
struct CompilerFile {
  std::string name;
  std::string content;
};

struct CompilerTree {
  std::vector<CompilerFile> sources;
  std::vector<CompilerFile> baseImages;  // "node.image.tar", "nginx.image.tar", "mysql.image.tar"
  std::string id = "vorn-web";
  std::string version = "1.0.0";
  std::string target = "web-linux-amd64";
  std::string protocolVersion = "3";
  // Further captured-input members of "toolchain.json" (name, compact JSON value), written in
  // this order after "baseArchives", which must be the identity's order ("nodeVersion",
  // "sourceLayout", "native", "managedQuenn").
  std::vector<std::pair<std::string, std::string>> identityMembers;
  // Written as "digest" instead of the computed digest when not empty.
  std::string digestOverride;
};

// The compiler digest of `tree`: the SHA-256 of its captured inputs.
std::string CompilerDigest(const CompilerTree& tree);
// The exact bytes of its "toolchain.json" and "source-digests.json".
std::string ToolchainJson(const CompilerTree& tree);
std::string SourceDigestsJson(const CompilerTree& tree);
// Writes the original compiler folder of `tree` at `dir` (made with its parents); its compiler
// digest.
std::string WriteCompilerTree(const std::string& dir, const CompilerTree& tree);

// Generated sources: `files` files of about `bytes` bytes each (deterministic from `seed`) spread
// over `groups` top folders ("k58342.packages/p<i>" and "app<i>" trees alternating), nested up to
// `depth` folders deep, plus `shared` files of 4 KiB in the shared SDK folder
// "k58342.quenn-sdk-shared", which depends on `sharedSeed` only.
std::vector<CompilerFile> GeneratedSources(size_t files, size_t groups, size_t depth, size_t bytes,
                                           uint32_t seed, size_t shared = 0,
                                           uint32_t sharedSeed = 1);

}  // namespace testsupport
