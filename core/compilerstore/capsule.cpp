/*
 * Proves a captured compiler folder against its own records and assigns each of its files to a
 * component group. inspectCapsule reads the two bounded records and requires the SHA of
 * capturedInputs to equal the recorded digest. capturedInputs is the compact source inventory
 * followed by chosen raw members of "toolchain.json". inspectCapsule then builds a name-to-digest
 * map of every expected file and lets verifyCapsuleTree hash the folder against it. componentGroup
 * maps a file name to a group string through an ordered list of path rules, and the first rule
 * that matches decides.
 */
#include "core/compilerstore/capsule.h"

#include <algorithm>
#include <array>

#include "core/base/forms.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/tree.h"
#include "core/json/parse.h"

namespace compilerstore {

namespace {

using Members = std::map<std::string, std::string, std::less<>>;

// The members of "toolchain.json" hashed into the compiler digest after "files", in this order.
constexpr std::array<std::string_view, 7> kCapturedMembers = {
    "baseImages",   "baseArchives", "baseImageIds", "nodeVersion",
    "sourceLayout", "native",       "managedQuenn"};
// The only keys that "baseArchives" may list; each one names a file at the folder root.
constexpr std::array<std::string_view, 3> kBaseArchives = {"node.image.tar", "nginx.image.tar",
                                                           "mysql.image.tar"};
constexpr std::string_view kSourcePrefix = "source/";
constexpr std::string_view kImageSuffix = ".image.tar";

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// The "/"-separated elements of `name`.
std::vector<std::string_view> Elements(std::string_view name) {
  // "a/b" gives {"a","b"}, "a/" gives {"a",""} and an empty name gives {""}, so the result is
  // never empty and SourceGroup may read p[0] without a size check.
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t end = name.find('/', start);
    out.push_back(name.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// `kind` + "/" + the elements 0 to `last` of `p` joined with "/".
std::string Joined(std::string_view kind, const std::vector<std::string_view>& p, size_t last) {
  // Requires last < p.size(); Joined("sdk", {"a","b","c"}, 1) is "sdk/a/b".
  std::string out(kind);
  for (size_t i = 0; i <= last; ++i) {
    out += '/';
    out += p[i];
  }
  return out;
}

// Rules are tried in order, so a path under "k58342.compiler/bin/node_modules" is grouped by the
// compiler rule, never by the node_modules one.
std::string SourceGroup(const std::vector<std::string_view>& p) {
  const size_t n = p.size();
  // A prefix match on the top folder: "k58342.quenn-sdk-windows-amd64/bin/x" groups as
  // "sdk/k58342.quenn-sdk-windows-amd64".
  if (p[0].starts_with("k58342.quenn-sdk")) return Joined("sdk", p, 0);
  if (p[0].starts_with("k58342.c-sdk-")) {
    // "k58342.c-sdk-arm/tools/gcc/bin/cc" groups by its first three elements as
    // "sdk/k58342.c-sdk-arm/tools/gcc"; anything else in that folder, a bare "tools" included, is
    // metadata of the top folder.
    if (n >= 3 && (p[1] == "tools" || p[1] == "targets")) return Joined("sdk", p, 2);
    return Joined("metadata", p, 0);
  }
  if (n >= 2 && p[0] == "k58342.native" && p[1].ends_with("sdk.tar.gz")) {
    // Only the second element counts, minus ".tar.gz": "k58342.native/rt-sdk.tar.gz" gives
    // "sdk/rt-sdk".
    return "sdk/" + std::string(p[1].substr(0, p[1].size() - std::string_view(".tar.gz").size()));
  }
  // Needs exactly four elements, so a deeper path below the DLL's name falls through to the
  // top-folder rule.
  if (n == 4 && p[0] == "k58342.native" && p[1] == "webview-hosts" &&
      (p[2] == "windows-amd64" || p[2] == "windows-arm64") && p[3] == "WebView2Loader.dll") {
    return "dependencies/webview2/" + std::string(p[2]);
  }
  if (n >= 3 && p[0] == "k58342.compiler" && p[1] == "bin") {
    // Groups by element 2, giving "dependencies/k58342.compiler/bin/tool.exe". When the third
    // element is "native-inspectors" and a fourth exists, it groups by element 3 instead.
    return Joined("dependencies", p, n >= 4 && p[2] == "native-inspectors" ? 3 : 2);
  }
  // Scans from the top, and the first element that starts a dependency folder decides, so an outer
  // node_modules wins over anything nested below it.
  for (size_t i = 0; i < n; ++i) {
    // A package under the "@vorn" scope gets its own group, which needs a package element at i +
    // 2: "app/node_modules/@vorn/ui/index.js" gives "dependencies/app/node_modules/@vorn/ui".
    if (p[i] == "node_modules" && i + 2 < n && p[i + 1] == "@vorn") {
      return Joined("dependencies", p, i + 2);
    }
    // n >= 6 requires at least one element below the module, so ".../k58342/quenn" on its own
    // groups as the plain vendor folder.
    if (i == 1 && p[1] == "vendor" && n >= 6 && p[2] == kMakerModuleHost && p[3] == "k58342" &&
        p[4] == kMakerCoreModule) {
      return Joined("dependencies", p, 4);
    }
    // "vendor" and "bin" count only as the second element; "node_modules" counts at any depth, the
    // top included.
    if (p[i] == "node_modules" || (i == 1 && (p[1] == "vendor" || p[1] == "bin"))) {
      return Joined("dependencies", p, i);
    }
  }
  // Groups by the package element: "k58342.packages/motion/a.json" gives
  // "sources/k58342.packages/motion". A bare packages folder falls to the default rule.
  if ((p[0] == "k58342.packages" || p[0] == "p8147_3362.packages") && n >= 2) {
    return Joined("sources", p, 1);
  }
  return Joined("sources", p, 0);
}

// The source inventory: 1 to 200,000 members, all strings.
base::Result<json::Value> SourceInventory(std::string_view bytes) {
  // Returns the parsed tree so that inspectCapsule can walk its members; the digest form and name
  // safety of each entry are checked there.
  auto tree = json::Parse(bytes);
  if (!tree || !tree->IsObject() || tree->Obj().empty() || tree->Obj().size() > kMaxSources) {
    return Refuse(kErrSourceInventory);
  }
  for (const json::Member& m : tree->Obj()) {
    if (!m.value.IsString()) return Refuse(kErrSourceInventory);
  }
  return tree;
}

// Adds the legacy base images that "baseArchives" lists to `expected`.
base::Status BaseArchives(const Members& toolchain, ExpectedInputs& expected) {
  // A missing member or a JSON null adds nothing. A parse error is passed on as it is, not as
  // kErrBaseArchive. Each value must be a digest and becomes the expected digest of the root file
  // its key names.
  auto raw = toolchain.find("baseArchives");
  if (raw == toolchain.end()) return {};
  auto tree = json::Parse(raw->second);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (tree->IsNull()) return {};
  if (!tree->IsObject()) return Refuse(kErrBaseArchive);
  for (const json::Member& m : tree->Obj()) {
    const bool known = std::ranges::find(kBaseArchives, m.Key()) != kBaseArchives.end();
    if (!known || !m.value.IsString() || !base::IsDigest(m.value.Str())) {
      return Refuse(kErrBaseArchive);
    }
    expected[std::string(m.Key())] = m.value.Str();
  }
  return {};
}

}  // namespace

std::string componentGroup(std::string_view name) {
  if (name.starts_with(kSourcePrefix))
    return SourceGroup(Elements(name.substr(kSourcePrefix.size())));
  // "mysql.image.tar" gives "legacy-bases/mysql"; every other name, including the two records, is
  // metadata.
  if (name.size() >= 10 && name.ends_with(kImageSuffix)) {
    return "legacy-bases/" + std::string(name.substr(0, name.size() - kImageSuffix.size()));
  }
  return std::string(kMetadataGroup);
}

base::Result<std::string> compact(std::string_view json) {
  // Parsing first makes the scan below sound: inside a valid string a backslash always has a
  // following character, so json[++i] stays in range.
  if (auto tree = json::Parse(json); !tree) return std::unexpected(std::move(tree.error()));
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      // The escaped character is copied together with its backslash, so an escaped quote does not
      // end the string.
      if (c == '\\') {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      // Only the four JSON white space characters are dropped; numbers keep their written form, so
      // "1.50" stays "1.50".
      out += c;
    }
  }
  return out;
}

// Members are written in kCapturedMembers' order, not the map's. An absent member is skipped,
// except "baseImages", which is always written and becomes {} when absent or when its raw text is
// "null". Other null members stay null.
base::Result<std::string> capturedInputs(std::string_view sourceDigests, const Members& toolchain) {
  auto files = compact(sourceDigests);
  if (!files) return files;
  std::string out = "{\"files\":" + *files;
  for (std::string_view name : kCapturedMembers) {
    auto m = toolchain.find(name);
    const bool absent = m == toolchain.end();
    const bool images = name == "baseImages";
    if (absent && !images) continue;
    out += ",\"" + std::string(name) + "\":";
    if (images && (absent || m->second == "null")) {
      out += "{}";
      continue;
    }
    auto value = compact(m->second);
    if (!value) return value;
    out += *value;
  }
  out += '}';
  return out;
}

// Both records are read and the captured-input digest is proved before verifyCapsuleTree hashes
// any other file, so a folder whose records disagree is refused first.
base::Result<capsule> inspectCapsule(const base::Context& ctx, const platform::Root& root) {
  capsule c;
  auto toolchain = read(root, kToolchainFile, kToolchainBound);
  if (!toolchain) return std::unexpected(std::move(toolchain.error()));
  auto members = json::RawMembers(*toolchain);
  if (!members) return std::unexpected(std::move(members.error()));
  // The raw text of each member is kept so that capturedInputs works from the bytes as written.
  for (auto& m : *members) c.toolchain[std::move(m.key)] = std::string(m.raw);

  auto sources = read(root, kSourceDigestsFile, kSourceDigestsBound);
  if (!sources) return std::unexpected(std::move(sources.error()));
  auto inventory = SourceInventory(*sources);
  if (!inventory) return std::unexpected(std::move(inventory.error()));

  auto tree = json::Parse(*toolchain);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (auto s = readIdentity(*tree, c.compiler); !s) return std::unexpected(std::move(s.error()));
  const json::Value* digest = tree->Find("digest");
  if (!digest || !digest->IsString() || !base::IsDigest(digest->Str())) {
    return Refuse(kErrCompilerDigest);
  }
  c.digest = digest->Str();
  // Hashes the exact file bytes, not the parsed tree.
  c.toolchainSha256 = SHA(*toolchain);

  auto captured = capturedInputs(*sources, c.toolchain);
  if (!captured) return std::unexpected(std::move(captured.error()));
  // Binds the recorded digest to the inventory and the captured members, so changing either one
  // without its digest is refused.
  if (SHA(*captured) != c.digest) return Refuse(kErrCapturedInputs);

  ExpectedInputs expected;
  // The two records are expected files too, each with its own SHA.
  expected[std::string(kToolchainFile)] = c.toolchainSha256;
  expected[std::string(kSourceDigestsFile)] = SHA(*sources);
  for (const json::Member& m : inventory->Obj()) {
    std::string name = std::string(kSourcePrefix) + std::string(m.Key());
    // The check runs on the prefixed name, so an inventory entry "a/../b" is refused as
    // "source/a/../b".
    if (!safeName(name) || !base::IsDigest(m.value.Str())) return Refuse(kErrUnsafeSource);
    expected[std::move(name)] = m.value.Str();
  }
  if (auto s = BaseArchives(c.toolchain, expected); !s)
    return std::unexpected(std::move(s.error()));

  auto files = verifyCapsuleTree(ctx, root, expected);
  if (!files) return std::unexpected(std::move(files.error()));
  c.files = std::move(*files);
  // Sorted by name whatever order verifyCapsuleTree returns, giving the ascending byte order that
  // capsule::files states.
  std::sort(c.files.begin(), c.files.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  return c;
}

}  // namespace compilerstore
