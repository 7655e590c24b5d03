// The rules of recipes, inventories and safe names.
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/compilerstore/records.h"

namespace compilerstore {

namespace {

// Component limits are 2 GiB of archive and 16 GiB expanded, with 8 GiB of archive for the whole
// recipe. At most 512 components of at most 16 GiB each keeps the expanded sum below 2^43, so the
// int64 totals cannot overflow.
constexpr size_t kMaxName = 1024;
constexpr size_t kMaxComponents = 512;
constexpr int64_t kMaxArchiveBytes = int64_t{2} << 30;
constexpr int64_t kMaxExpandedBytes = int64_t{16} << 30;
constexpr int64_t kMaxRecipeArchiveBytes = int64_t{8} << 30;
constexpr int64_t kMaxFiles = 200000;
constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

// Rejects empty, "." and "..", any element ending in ".", such as "a.", and any element whose
// first or last decoded rune is Unicode white space.
bool SafeElement(std::string_view e) {
  if (e.empty() || e == "." || e == ".." || e.back() == '.') return false;
  return !base::IsUnicodeSpace(base::DecodeRune(e, 0).cp) &&
         !base::IsUnicodeSpace(base::DecodeLastRune(e, e.size()).cp);
}

// The files a component may hold: the compiler's two records, its sources and the legacy base
// images.
bool InventoryName(std::string_view name) {
  return name == "toolchain.json" || name == "source-digests.json" || name.starts_with("source/") ||
         name == "node.image.tar" || name == "nginx.image.tar" || name == "mysql.image.tar";
}

base::Status Broken(const char* message) { return base::Fail(base::Code::kInvalid, message); }

}  // namespace

// A leading "/", a trailing "/" or "a//b" each produce an empty element, so only relative names
// with non-empty elements pass.
bool safeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  if (name.find_first_of(std::string_view("\\:\0\r\n", 5)) != std::string_view::npos) return false;
  // Non-empty elements that are neither "." nor "..", and no leading "/", are exactly the names
  // that equal their own lexical clean form.
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    // On the last element slash is npos, so slash - start wraps to a huge length and substr takes
    // the rest of the name.
    if (!SafeElement(name.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

base::Status Recipe::Validate() const {
  if (formatVersion != kRecipeFormat || kind != kRecipeKind || !base::IsDigest(digest) ||
      !base::IsDigest(toolchainSha256) || components.empty() ||
      components.size() > kMaxComponents || compiler.id.empty() || compiler.version.empty() ||
      compiler.target.empty() || compiler.protocolVersion.empty()) {
    return Broken(kErrInvalidRecipe);
  }
  // The views point into the components' own strings. A repeated digest or group fails its insert,
  // and so fails the recipe.
  std::unordered_set<std::string_view> digests, groups;
  int64_t expanded = 0, archives = 0, files = 0;
  bool metadata = false;
  for (const Component& c : components) {
    if (!base::IsDigest(c.digest) || !base::IsDigest(c.archiveSha256) || c.bytes < 1 ||
        c.bytes > kMaxArchiveBytes || c.expandedBytes < 0 || c.expandedBytes > kMaxExpandedBytes ||
        c.files < 1 || c.files > kMaxFiles || !safeName(c.group) ||
        !digests.insert(c.digest).second || !groups.insert(c.group).second) {
      return Broken(kErrInvalidComponent);
    }
    expanded += c.expandedBytes;
    archives += c.bytes;
    files += c.files;
    metadata = metadata || c.group == kMetadataGroup;
  }
  // Each component may be within its bound while the totals are not: two 10 GiB expansions pass
  // singly but sum to 20 GiB, past the 16 GiB total.
  if (expanded > kMaxExpandedBytes || archives > kMaxRecipeArchiveBytes || files > kMaxFiles ||
      !metadata) {
    return Broken(kErrRecipeBounds);
  }
  return {};
}

base::Status ComponentManifest::validate(const Component& c) const {
  if (formatVersion != kInventoryFormat || group != c.group ||
      static_cast<int64_t>(files.size()) != c.files) {
    return Broken(kErrInventoryMismatch);
  }
  std::unordered_set<std::string> lowered;
  lowered.reserve(files.size());
  int64_t sum = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    // Names must be strictly ascending in byte order, which also rejects exact repeats. The
    // lower-cased set also rejects pairs such as "source/A" then "source/a", which are correctly
    // sorted but differ only in case.
    if (!safeName(f.name) || !lowered.insert(base::ToLowerUnicode(f.name)).second ||
        (i > 0 && f.name <= files[i - 1].name) || !base::IsDigest(f.sha256) || f.bytes < 0 ||
        f.bytes > kMaxFileBytes || !InventoryName(f.name)) {
      return Broken(kErrUnsafeInventory);
    }
    sum += f.bytes;
  }
  // The declared expanded size must equal the sum of the listed sizes exactly. 200000 files of at
  // most 1 GiB each keeps that sum within int64.
  if (sum != c.expandedBytes) return Broken(kErrExpandedSize);
  return {};
}

base::Result<Recipe> ParseRecipe(std::string_view bytes) {
  Recipe r;
  // Decoding is capped by kRecipeBound, and a decoded recipe is still refused unless Validate
  // passes.
  if (auto s = decode(bytes, r, kRecipeBound); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.Validate(); !s) return std::unexpected(std::move(s.error()));
  return r;
}

}  // namespace compilerstore
