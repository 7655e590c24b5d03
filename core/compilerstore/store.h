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

  // Proves the original compiler folder `dir` (outside the store lock), then stores its files
  // and new components and records its recipe, which it returns; a retained recipe of the same
  // "toolchain.json" is reused once its components and blobs are proved.
  base::Result<Recipe> Index(const base::Context& ctx, const std::string& dir) const;
  // Installs the compiler of `recipe`, whose components must be stored, into the catalog: files
  // linked to (else copied from) their blobs in a temporary folder, proved, then renamed into
  // place without replacing anything. An installed compiler is only proved. "digest" and
  // "directory" are filled even on failure.
  base::Status Install(const base::Context& ctx, const Recipe& recipe, Installation& out) const;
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

}  // namespace compilerstore
