// The compiler store: a private, content-addressed folder of blobs (every compiler file once),
// components (inventory, record and archive) and recipes, paired with the installed compiler
// catalog. Every operation on blobs, components or recipes holds the store lock, an exclusive
// lock of the open "store.lock", so one runs at a time across threads and processes alike.
//
//   blobs/{sha256}-x, blobs/{sha256}-r    file contents by digest, "x" when installed executable
//   components/{digest}/manifest.json     the exact inventory bytes, whose digest names the folder
//   components/{digest}/descriptor.json   the component record, canonical
//   components/{digest}/archive.tar.gz    the component archive
//   recipes/{digest}.json                 the first recipe of a compiler digest
//   recipes/{digest}.{sha256}.json        a further recipe of it, named by its own digest
//   pending/{tmp}                         temporary files and folders of running operations
//   store.lock, catalog-use.lock          the store lock and the catalog use lock
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/compilerstore/installation.h"
#include "core/compilerstore/records.h"
#include "core/json/write.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrStorePaths[] = "absolute private compiler store and catalog required";
inline constexpr char kErrLinkedDirectory[] = "compiler directory cannot be a link";
inline constexpr char kErrLinkedSubdirectory[] = "compiler store subdirectory cannot be a link";
inline constexpr char kErrStoreLock[] = "regular compiler store lock required";
inline constexpr char kErrCatalogInUse[] = "compiler catalog is in use; collection refused";
inline constexpr char kErrOriginalLink[] = "original compiler directory cannot be a link";
inline constexpr char kErrOriginalChanged[] = "original compiler directory changed during indexing";
inline constexpr char kErrRetainedDiffers[] = "retained shared component descriptor differs";
inline constexpr char kErrDigestsRequired[] = "compiler/component digest required";
inline constexpr char kErrRetainedIdentity[] = "retained compiler identity mismatch";
// No retained recipe lists the component asked for (a "does not exist" failure, notExist).
inline constexpr char kErrNoRecipe[] = "file does not exist";
inline constexpr char kErrDuplicateExport[] = "duplicate compiler export file";

inline constexpr char kErrLeaseDigest[] = "exact installed compiler digest required";
inline constexpr char kErrUseLockType[] = "regular compiler catalog use lock required";
inline constexpr char kErrUseLockChanged[] = "compiler catalog use lock identity changed";
inline constexpr char kErrInstalledFolder[] = "regular installed compiler directory required";
inline constexpr char kErrReceiptIdentity[] = "installed compiler receipt identity differs";
inline constexpr char kErrCollectLinked[] = "cannot collect with a linked compiler directory";
inline constexpr char kErrCollectReceipt[] =
    "cannot collect with an invalid installed compiler receipt";
inline constexpr char kErrCollectRecipeEntry[] = "unexpected compiler recipe store entry";
inline constexpr char kErrCollectRecipe[] = "cannot collect with an invalid retained recipe";
inline constexpr char kErrCollectComponentEntry[] = "unexpected shared component store entry";
inline constexpr char kErrCollectComponent[] = "invalid unreferenced component";
inline constexpr char kErrCollectBlob[] = "unexpected compiler blob";

inline constexpr std::string_view kStoreLockFile = "store.lock";
inline constexpr std::string_view kCatalogUseLockFile = "catalog-use.lock";
// The archive inside a component folder.
inline constexpr std::string_view kArchiveFile = "archive.tar.gz";
// How often a waiting locked operation tries the store lock again.
inline constexpr std::chrono::milliseconds kLockRetry{25};

// What a store lacks of a recipe and what it can reuse.
struct Plan {
  int64_t components = 0;          // number of the recipe's components
  std::vector<Component> missing;  // components not in the store, in recipe order
  int64_t downloadBytes = 0;       // archive bytes of the missing components
  int64_t reusedBytes = 0;         // archive bytes of the components present
};
// The plan as a JSON object with the keys "components", "missing", "downloadBytes" and
// "reusedBytes" in that order; no missing component is written [].
void Write(json::Writer& w, const Plan& p);

// A lease on an installed compiler: while it is open, a shared lock on the catalog use lock keeps
// every collection away, in this process and in others.
class CompilerUse {
 public:
  CompilerUse();
  CompilerUse(std::string directory, platform::File lock);
  CompilerUse(CompilerUse&&) noexcept;
  CompilerUse& operator=(CompilerUse&&) noexcept;
  ~CompilerUse();

  std::string Directory;  // the installed compiler's folder: catalog "/" digest
  // Releases the lease; every call returns the result of the first (EINVAL without a lock file).
  base::Status Close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What a collection found (and removed when applied).
struct Collection {
  int64_t blobFiles = 0;   // unreferenced blobs
  int64_t components = 0;  // unreferenced components
  int64_t bytes = 0;       // their blob sizes plus the components' archive sizes
  bool applied = false;    // whether removal was asked for
};
// {"blobFiles", "components", "bytes", "applied"} in that order.
void Write(json::Writer& w, const Collection& c);

// A component archive copied into the store's "pending" folder, its size and digest proved.
struct StagedArchive {
  Component component;
  std::string name;  // inside the store folder: "pending/{tmp}"
};

// An operation on the open store folder, run while the store lock is held.
using LockedOperation = std::function<base::Status(const platform::Root& root)>;

struct Store {
  std::string Root;     // the store folder, absolute and clean
  std::string Catalog;  // the installed compiler catalog folder, absolute and clean

  // Opens the store folder, takes the store lock (waiting as lockFile does) and runs `op`; the
  // lock goes with the lock file's handle when `op` returns.
  base::Status locked(const base::Context& ctx, const LockedOperation& op) const;

  // The absolute path of component `digest`'s archive, once the component and the archive's size
  // and digest are proved; the component must be part of `recipe`.
  base::Result<std::string> Archive(const base::Context& ctx, const Recipe& recipe,
                                    std::string_view digest) const;
  // The transfer plan of `recipe`, recorded first; every blob of the components present is
  // proved too.
  base::Result<compilerstore::Plan> Plan(const base::Context& ctx, const Recipe& recipe) const;
  // As Plan, without proving blobs.
  base::Result<compilerstore::Plan> PlanInstallation(const base::Context& ctx,
                                                     const Recipe& recipe) const;
  // The body of Plan and PlanInstallation.
  base::Result<compilerstore::Plan> plan(const base::Context& ctx, bool verify,
                                         const Recipe& recipe) const;

  // Stores component `c` of the signed `recipe` from the archive stream `src`, or proves the one
  // already stored (then `src` is not read). Size and digest of the archive are proved before
  // anything is decompressed, every member against the signed inventory before its content is
  // read; a failure leaves no component folder and nothing in "pending".
  base::Status Receive(const base::Context& ctx, const Recipe& recipe, const Component& c,
                       const base::ReadFunc& src) const;

  // Copies the archive stream `src` of component `c` into a new file of "pending", without the
  // store lock, proving its size and digest; nothing stays behind on failure.
  base::Result<StagedArchive> StageArchive(const base::Context& ctx, const Component& c,
                                           const base::ReadFunc& src) const;
  // Receives the staged archives of `recipe` as Receive does, inside one store lock and with one
  // flush for all: blobs, inventories, records and archives are written unflushed, the file
  // system is flushed once, then the blobs and the component folders are moved into place (each
  // staged file becomes its component's archive by rename). A component that fails its checks
  // does not keep the others out; the first failure is the result. Every staged file is gone
  // afterwards.
  base::Status ReceiveStaged(const base::Context& ctx, const Recipe& recipe,
                             std::span<const StagedArchive> staged) const;
  // Removes staged archives that were not handed to ReceiveStaged.
  void DropStaged(std::span<const StagedArchive> staged) const;

  // Proves the original compiler folder `dir` (outside the store lock), then stores its files
  // and new components and records its recipe, which it returns; a retained recipe of the same
  // "toolchain.json" is reused once its components and blobs are proved.
  base::Result<Recipe> Index(const base::Context& ctx, const std::string& dir) const;
  // Installs the compiler of `recipe`, whose components must be stored, into the catalog: files
  // linked to (else copied from) their blobs in a temporary folder, proved, then renamed into
  // place without replacing anything. An installed compiler is only proved. "digest" and
  // "directory" are filled even on failure.
  base::Status Install(const base::Context& ctx, const Recipe& recipe, Installation& out) const;
  // A lease on installed compiler `digest`, once its folder holds a receipt of that compiler.
  base::Result<CompilerUse> AcquireCompilerUse(const base::Context& ctx,
                                               std::string_view digest) const;
  // Runs `op` inside the store lock while no lease exists, holding the catalog use lock
  // exclusively so that none can start.
  base::Status idleCatalog(const base::Context& ctx, const LockedOperation& op) const;
  // Finds the components and blobs that no installed compiler and no retained recipe needs and,
  // with `apply`, removes them. `out` holds the counts reached, also when a failure ends it.
  base::Status Collect(const base::Context& ctx, bool apply, Collection& out) const;

  // Imports the offline compiler release in folder `path`: its recipe envelope must verify
  // against `public_pem` and `digest`, its component archives be exactly the recipe's; the
  // components the store lacks are received, then the compiler is installed.
  base::Result<Installation> ImportRelease(const base::Context& ctx, const std::string& path,
                                           std::string_view public_pem,
                                           std::string_view digest) const;

  // The first retained recipe of compiler `digest`.
  base::Result<Recipe> ReadRecipe(const base::Context& ctx, std::string_view digest) const;
  // A retained recipe of compiler `digest` (first or variant, in name order) that lists
  // component `component`, with the stored record of that component in its place.
  base::Result<Recipe> RecipeForComponent(const base::Context& ctx, std::string_view digest,
                                          std::string_view component) const;
  // Writes the legacy payload archive of `recipe` (every file of its components in one name
  // order, gzip level 1 over ustar) to the new file `path`, proving every byte; no file stays
  // behind on failure, and an existing one is never touched.
  base::Status ExportLegacyPayload(const base::Context& ctx, const Recipe& recipe,
                                   const std::string& path) const;
};

// The store over these two folders, each made (0700) when missing, with the store's four
// folders; the paths must be absolute, clean and not the file system's root, and neither folder a
// link.
base::Result<Store> New(const std::string& root, const std::string& catalog);

// Takes the exclusive lock of the open file `fd`, trying again every 25 ms while another open
// holds it, until the context ends (then its error).
base::Status lockFile(const base::Context& ctx, int fd);
// One attempt, never waiting, at the catalog use lock of the open file `fd`: exclusive or shared.
// A lock held in a conflicting mode fails with "compiler catalog is in use; collection refused".
base::Status tryCatalogUseLock(int fd, bool exclusive);
// Opens (creating it, 0600, when missing) the catalog use lock file "catalog-use.lock" of the
// store folder `root`: it must be a regular file, the same one that was looked up.
base::Result<platform::File> catalogUseFile(const platform::Root& root);

}  // namespace compilerstore
