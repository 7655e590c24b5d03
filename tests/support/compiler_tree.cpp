/*
 * Writes compiler folders to disk and computes on its own the digest that each folder should have.
 * Sources and base images are hashed into compact JSON objects that map each name to the SHA-256
 * of its content. The digest is the SHA-256 of an identity object assembled by hand from those
 * objects and the tree's extra identity members. toolchain.json repeats the same members, so the
 * files on disk and the digest agree. GeneratedSources fills trees deterministically from seeds.
 */
#include "tests/support/compiler_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/base/hash.h"
#include "core/json/write.h"

namespace testsupport {

namespace {

// Sorting pointers orders the files without copying their contents. With sorted false, the
// vector's own order is kept, so the output depends on how the files were added.
std::string Compact(const std::vector<CompilerFile>& files, bool sorted) {
  std::vector<const CompilerFile*> order;
  for (const auto& f : files) order.push_back(&f);
  if (sorted) {
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->name < b->name; });
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto* f : order) w.Field(f->name, base::Sha256Hex(f->content));
  w.EndObject();
  return out;
}

void Write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode writes the content bytes unchanged, with no newline translation.
  std::ofstream(path, std::ios::binary) << content;
}

// Size of each shared SDK file, so that the folder depends on its seed alone.
constexpr size_t kSharedBytes = 4096;

std::string Content(std::mt19937& rng, size_t bytes) {
  std::string s(bytes, '\0');
  // Text-like content that compresses about as well as a compiler's files do.
  static constexpr char kAlphabet[] = "abcdefghij klmnop\n{}();=0123456789";
  // Subtracting one from sizeof leaves the terminating null out of the choices. Each character is
  // drawn from the rng, so the same rng state gives the same text.
  for (auto& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

}  // namespace

std::string SourceDigestsJson(const CompilerTree& tree) { return Compact(tree.sources, true); }

std::string CompilerDigest(const CompilerTree& tree) {
  // The identity's members come in a fixed order: "files", an always empty "baseImages", then
  // "baseArchives" only when there are base images, then identityMembers as given. Values are
  // spliced in raw, so each must already be compact JSON. Any change to this order or spacing
  // changes every digest.
  std::string id = "{\"files\":" + SourceDigestsJson(tree) + ",\"baseImages\":{}";
  // Base images keep the order given, unlike sources, so reordering them changes the digest.
  if (!tree.baseImages.empty()) id += ",\"baseArchives\":" + Compact(tree.baseImages, false);
  for (const auto& [name, value] : tree.identityMembers) id += ",\"" + name + "\":" + value;
  return base::Sha256Hex(id + "}");
}

std::string ToolchainJson(const CompilerTree& tree) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  // A non-empty digestOverride lets a test write a toolchain.json whose digest disagrees with the
  // files it describes.
  w.Field("digest", tree.digestOverride.empty() ? CompilerDigest(tree) : tree.digestOverride);
  w.Field("id", tree.id);
  w.Field("version", tree.version);
  w.Field("target", tree.target);
  w.Field("protocolVersion", tree.protocolVersion);
  if (!tree.baseImages.empty()) {
    w.Key("baseArchives");
    w.Raw(Compact(tree.baseImages, false));
  }
  for (const auto& [name, value] : tree.identityMembers) {
    w.Key(name);
    w.Raw(value);
  }
  w.EndObject();
  return out;
}

std::string WriteCompilerTree(const std::string& dir, const CompilerTree& tree) {
  const std::filesystem::path root(dir);
  std::filesystem::create_directories(root / "source");
  for (const auto& f : tree.sources) Write(root / "source" / f.name, f.content);
  for (const auto& f : tree.baseImages) Write(root / f.name, f.content);
  Write(root / "source-digests.json", SourceDigestsJson(tree));
  Write(root / "toolchain.json", ToolchainJson(tree));
  // The digest is computed from the tree in memory, not read back from the folder just written.
  return CompilerDigest(tree);
}

std::vector<CompilerFile> GeneratedSources(size_t files, size_t groups, size_t depth, size_t bytes,
                                           uint32_t seed, size_t shared, uint32_t sharedSeed) {
  std::vector<CompilerFile> out;
  std::mt19937 rng(seed);
  for (size_t i = 0; i < files; ++i) {
    // Taking the max with 1 keeps the modulo from dividing by zero when groups is 0.
    const size_t g = i % std::max<size_t>(groups, 1);
    // Odd groups go under "k58342.packages/p<g>" and even groups under "app<g>". For example, with
    // groups 3, i=4 gives g=1 and so "k58342.packages/p1".
    std::string name = g % 2 ? "k58342.packages/p" + std::to_string(g) : "app" + std::to_string(g);
    // levels cycles through 0..depth as i/groups grows. With groups 2 and depth 2, i=4 gives 2%3=2
    // levels named d2 and d0, so the file is "app0/d2/d0/f4.txt".
    const size_t levels = depth == 0 ? 0 : (i / groups) % (depth + 1);
    for (size_t l = 0; l < levels; ++l) name += "/d" + std::to_string((i / groups + l) % 3);
    name += "/f" + std::to_string(i) + ".txt";
    // The size is drawn before the content, both from the same rng, and lies between bytes/2 and
    // bytes/2+bytes. For example, bytes 100 gives files of 50 to 150 bytes.
    out.push_back({std::move(name), Content(rng, bytes / 2 + rng() % (bytes + 1))});
  }
  // A separate rng seeded by sharedSeed makes the shared files independent of seed and of how many
  // sources were generated.
  std::mt19937 shared_rng(sharedSeed);
  for (size_t i = 0; i < shared; ++i) {
    out.push_back({"k58342.quenn-sdk-shared/lib/s" + std::to_string(i) + ".bin",
                   Content(shared_rng, kSharedBytes)});
  }
  return out;
}

}  // namespace testsupport
