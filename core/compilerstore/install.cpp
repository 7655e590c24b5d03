// Store::Install, copyCompilerInput and the reads of retained recipes.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/compilerstore/blobs.h"
#include "core/compilerstore/capsule.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/installation.h"
#include "core/compilerstore/internal/pending.h"
#include "core/compilerstore/store.h"
#include "core/compilerstore/tree.h"
#include "core/taskprogress/store.h"

namespace compilerstore {

namespace {

// Owner-only mode for the temporary assembly folder and every folder made inside it.
constexpr mode_t kFolderMode = 0700;
// Phase label of every progress report that Install makes.
constexpr std::string_view kPhase = "materializing";

// Every refusal made here carries base::Code::kInvalid.
std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// Uses the steady clock, so wall-clock changes during a run cannot make the elapsed time negative.
int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Inspects `root`, timing it into `millis`.
base::Result<capsule> TimedInspection(const base::Context& ctx, const platform::Root& root,
                                      int64_t& millis) {
  // `millis` is set even when the inspection fails, so Install reports verifyMillis on failure
  // too.
  const auto start = std::chrono::steady_clock::now();
  auto c = inspectCapsule(ctx, root);
  millis = MillisSince(start);
  return c;
}

// Places `f` in the assembly as a hard link to its blob: from the open "blobs" folder to the open
// parent folder of the file, so no link on either side is followed.
bool LinkBlob(const platform::Root& blobs, const platform::Root& assembly, const File& f) {
  // A top-level name has "." as its folder, which is mapped to "" so the assembly root itself is
  // opened.
  const std::string parent = platform::FolderOf(f.name);
  auto folder = assembly.OpenRoot(parent == "." ? "" : parent);
  if (!folder) return false;
  // blobName includes the "blobs/" prefix, and linkat resolves relative to the already open blobs
  // folder, so the prefix is cut off.
  const std::string blob =
      blobName(f.sha256, f.executable).substr(std::string_view("blobs/").size());
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so "a.txt" stays "a.txt"; "lib/x.so"
  // gives "x.so".
  const std::string base = f.name.substr(f.name.rfind('/') + 1);
  // Flags 0 do not follow a link at the source. Any failure, for example across file systems, only
  // returns false, and Install then copies the file instead.
  return ::linkat(blobs.fd(), blob.c_str(), folder->fd(), base.c_str(), 0) == 0;
}

// Writes the receipt, flushed, as a new file of the assembly.
base::Status WriteReceipt(const platform::Root& assembly, const Recipe& recipe) {
  // O_EXCL makes this fail if a file of the assembly already has the receipt's name.
  auto file = assembly.OpenFile(kReceiptFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  auto written = platform::WriteAll(file->fd(), Encode(recipe));
  // Syncs only after every byte is written.
  if (written) written = platform::SyncFd(file->fd());
  auto closed = file->Close();
  // The file is always closed; a write or sync failure wins over the result of the close.
  return written ? closed : written;
}

// The assembly list: every file of the recipe's inventories, folders made for them, refused
// when two names differ only in letter case.
base::Result<std::vector<File>> Assemble(const base::Context& ctx, const platform::Root& store,
                                         const platform::Root& assembly, const Recipe& recipe) {
  // `seen` holds lower-cased names, so "more/A.txt" and "more/a.txt" collide, as exact duplicates
  // also do. `folders` makes MkdirAll run once per distinct parent. Cancellation is checked before
  // each file.
  std::vector<File> list;
  std::unordered_set<std::string> seen, folders;
  for (const Component& c : recipe.components) {
    auto inventory = component(store, c);
    if (!inventory) return std::unexpected(std::move(inventory.error()));
    for (File& f : inventory->files) {
      if (ctx.Done()) return std::unexpected(*ctx.Err());
      if (!seen.insert(base::ToLowerUnicode(f.name)).second) return Refuse(kErrOverlapping);
      std::string parent = platform::FolderOf(f.name);
      if (parent != "." && folders.insert(parent).second) {
        if (auto s = assembly.MkdirAll(parent, kFolderMode); !s) return std::unexpected(s.error());
      }
      // The inventory is a local result, so its entries are moved rather than copied.
      list.push_back(std::move(f));
    }
  }
  return list;
}

// The assembled tree's proved files against the assembly list.
base::Status MatchInventory(const std::vector<File>& list, const std::vector<File>& proved) {
  // Keys are views into `list`, which must outlive the map. Assemble already refused duplicate
  // names, so the map has one entry per listed file.
  std::unordered_map<std::string_view, const File*> by_name;
  for (const File& f : list) by_name[f.name] = &f;
  // A count mismatch catches a file the assembled tree has in addition to the list, or lacks. The
  // receipt is written only after this check, so it is not counted.
  if (by_name.size() != proved.size()) return Refuse(kErrAssembledInventory);
  for (const File& f : proved) {
    auto it = by_name.find(f.name);
    if (it == by_name.end() || it->second->sha256 != f.sha256 || it->second->bytes != f.bytes) {
      return std::unexpected(mismatch(f.name));
    }
  }
  return {};
}

}  // namespace

// Fields are written in a fixed order, which the install test's regular expression depends on.
void Write(json::Writer& w, const Installation& r) {
  w.BeginObject();
  w.Field("digest", r.digest);
  w.Field("directory", r.directory);
  w.FieldInt("linkedFiles", r.linkedFiles);
  w.FieldInt("copiedFiles", r.copiedFiles);
  w.FieldBool("existing", r.existing);
  w.FieldInt("materializeMillis", r.materializeMillis);
  w.FieldInt("verifyMillis", r.verifyMillis);
  w.EndObject();
}

// The blob is opened bounded by its recorded size. The target is created exclusively with 0700 for
// executables and 0600 otherwise, and its folder must already exist, as Assemble ensures.
base::Status copyCompilerInput(const base::Context& ctx, const platform::Root& root,
                               const platform::Root& assembly, std::string_view name,
                               std::string_view sha256, int64_t bytes, bool executable) {
  auto blob = regular(root, blobName(sha256, executable), bytes);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto out = assembly.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, executable ? 0700 : 0600);
  if (!out) return std::unexpected(std::move(out.error()));
  base::Status copied;
  if (auto n = copyContext(ctx, platform::FileWriter(out->fd()), platform::FileReader(blob->fd()));
      !n) {
    copied = std::unexpected(std::move(n.error()));
  } else {
    copied = platform::SyncFd(out->fd());
  }
  // Collects the copy-or-sync status and the close status, so the close is attempted even after a
  // failed copy.
  base::Failures result;
  result.Add(copied);
  result.Add(out->Close());
  return std::move(result).Result();
}

base::Status Store::Install(const base::Context& ctx, const Recipe& recipe,
                            Installation& out) const {
  // The directory is filled in before any check, so a caller sees it even when installation fails.
  out = Installation{recipe.digest, Catalog + "/" + recipe.digest};
  if (auto s = recipe.Validate(); !s) return s;
  return locked(ctx, [&](const platform::Root& store) -> base::Status {
    // The recipe is recorded before the catalog is looked at, so a variant is remembered even when
    // the compiler is already installed.
    if (auto s = remember(store, recipe); !s) return s;
    auto catalog = platform::Root::Open(Catalog);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    auto seen = catalog->Stat(recipe.digest, false);
    // An existing folder is only inspected; its toolchain digest is not compared, so a variant of
    // the same compiler counts as installed.
    if (seen && S_ISDIR(seen->st_mode)) {
      auto existing = catalog->OpenRoot(recipe.digest);
      if (!existing) return std::unexpected(std::move(existing.error()));
      auto c = TimedInspection(ctx, *existing, out.verifyMillis);
      if (!c) return std::unexpected(std::move(c.error()));
      if (c->digest != recipe.digest || c->compiler != recipe.compiler) {
        return base::Fail(base::Code::kConflict, kErrExistingDiffers);
      }
      out.existing = true;
      return {};
    }
    if (seen) return base::Fail(base::Code::kConflict, kErrNotDirectory);
    // A stat failure other than a missing name is passed on unchanged.
    if (!notExist(seen.error())) return std::unexpected(std::move(seen.error()));

    // The temporary folder sits inside the catalog itself, so the final renameat2 moves it within
    // one folder.
    const std::string temp = std::string(kInstallPrefix) + temporaryName();
    if (auto s = catalog->Mkdir(temp, kFolderMode); !s) return s;
    // Deletes the temporary folder on every return until Keep is called, which is why a failure
    // leaves the catalog as it was.
    Removal removal(*catalog, temp, true);
    auto assembly = catalog->OpenRoot(temp);
    if (!assembly) return std::unexpected(std::move(assembly.error()));
    auto blobs = store.OpenRoot("blobs");
    if (!blobs) return std::unexpected(std::move(blobs.error()));
    auto list = Assemble(ctx, store, *assembly, recipe);
    if (!list) return std::unexpected(std::move(list.error()));

    const auto total = static_cast<int64_t>(list->size());
    taskprogress::Report(ctx, kPhase, 0, total, "files");
    // Atomic because eachFile runs up to eight placements at once.
    std::atomic<int64_t> linked{0}, copied{0};
    std::mutex placed_mu;
    // The mutex serialises the increment and the Report call together, so reports arrive with
    // ascending counts.
    int64_t placed = 0;  // guarded by placed_mu
    const auto start = std::chrono::steady_clock::now();
    auto materialized =
        eachFile(ctx, *list, [&](const base::Context& walk, size_t, const File& f) -> base::Status {
          // A hard link is tried first; a copy is made only where linking fails.
          if (LinkBlob(*blobs, *assembly, f)) {
            ++linked;
          } else {
            auto s =
                copyCompilerInput(walk, store, *assembly, f.name, f.sha256, f.bytes, f.executable);
            if (!s) return s;
            ++copied;
          }
          std::lock_guard lock(placed_mu);
          taskprogress::Report(walk, kPhase, ++placed, total, "files");
          return {};
        });
    // Timing and counts are recorded before the failure check, so they are filled in on failure as
    // well.
    out.materializeMillis = MillisSince(start);
    out.linkedFiles = linked;
    out.copiedFiles = copied;
    if (!materialized) return materialized;

    // Unlike the existing-folder path, the assembled tree must also match the recipe's toolchain
    // digest.
    auto c = TimedInspection(ctx, *assembly, out.verifyMillis);
    if (!c) return std::unexpected(std::move(c.error()));
    if (c->digest != recipe.digest || c->compiler != recipe.compiler ||
        c->toolchainSha256 != recipe.toolchainSha256) {
      return Refuse(kErrAssembledIdentity);
    }
    if (auto s = MatchInventory(*list, c->files); !s) return s;
    if (auto s = WriteReceipt(*assembly, recipe); !s) return s;
    if (auto s = assembly->Close(); !s) return s;
    // Last cancellation check before publishing; after the rename, the installation is not undone.
    if (ctx.Done()) return std::unexpected(*ctx.Err());
    // Never replaces anything, not even a folder of the digest that appeared meanwhile.
    if (::renameat2(catalog->fd(), temp.c_str(), catalog->fd(), recipe.digest.c_str(),
                    RENAME_NOREPLACE) != 0) {
      // If the digest's folder appeared meanwhile, the rename fails and Removal deletes the
      // assembly.
      return base::FailSys("rename " + temp, errno);
    }
    // Called only after the rename, because the temporary name no longer exists.
    removal.Keep();
    return {};
  });
}

// The digest's form is checked before the lock is taken; a missing recipe file gives the read
// error unchanged.
base::Result<Recipe> Store::ReadRecipe(const base::Context& ctx, std::string_view digest) const {
  if (!base::IsDigest(digest)) return Refuse(kErrCompilerDigest);
  Recipe out;
  auto s = locked(ctx, [&](const platform::Root& store) -> base::Status {
    auto bytes = read(store, recipeName(digest), kRecipeBound);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto r = ParseRecipe(*bytes);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return out;
}

// Recipe files of the digest, "<digest>.json" and "<digest>.<...>", are scanned in sorted name
// order, so the same file is chosen each time among those that list the component.
base::Result<Recipe> Store::RecipeForComponent(const base::Context& ctx, std::string_view digest,
                                               std::string_view component) const {
  if (!base::IsDigest(digest) || !base::IsDigest(component)) return Refuse(kErrDigestsRequired);
  std::optional<Recipe> found;
  auto s = locked(ctx, [&](const platform::Root& store) -> base::Status {
    auto entries = store.ReadDir("recipes");
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::ranges::sort(*entries, {}, &platform::DirEntry::name);
    const std::string first = std::string(digest) + ".json";
    const std::string variant = std::string(digest) + ".";
    for (const platform::DirEntry& e : *entries) {
      if (e.name != first && !e.name.starts_with(variant)) continue;
      auto bytes = read(store, "recipes/" + e.name, kRecipeBound);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto r = ParseRecipe(*bytes);
      if (!r) return std::unexpected(std::move(r.error()));
      // A file named for the digest whose content names another compiler is refused rather than
      // skipped.
      if (r->digest != digest) return Refuse(kErrRetainedIdentity);
      auto listed = std::ranges::find(r->components, component, &Component::digest);
      // A recipe that does not list the component is skipped, and the scan goes on.
      if (listed == r->components.end()) continue;
      auto stored = componentDescriptor(store, component);
      if (!stored) return std::unexpected(std::move(stored.error()));
      // The stored descriptor replaces the listed entry only while their groups agree.
      if (stored->group != listed->group) return std::unexpected(mismatch(component));
      *listed = std::move(*stored);
      if (auto v = r->Validate(); !v) return v;
      found = std::move(*r);
      return {};
    }
    // Carries ENOENT and kNotFound, so notExist recognises it.
    return std::unexpected(base::Error{kErrNoRecipe, ENOENT, {}, base::Code::kNotFound});
  });
  if (!s) return std::unexpected(std::move(s.error()));
  // `found` is set on every path where the locked call succeeds.
  return std::move(*found);
}

}  // namespace compilerstore
