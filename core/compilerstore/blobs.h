// How content enters the compiler store and is proved there: blobs, component inventories and
// records, and recipes. All of these run on the store root inside the store lock; nothing here
// repairs or removes what fails a check, which fails the same check on its next use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/compilerstore/records.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrOtherVersion[] =
    "compiler digest already bound to a different logical version";
inline constexpr char kErrNotInRecipe[] = "component is not part of selected compiler";
// Followed by ": " and the failure of the component's checks.
inline constexpr char kErrNeedsInspection[] = "shared compiler component needs inspection";

// The blob of a content: "blobs/{sha256}-x" when installed executable, else "blobs/{sha256}-r".
std::string blobName(std::string_view sha256, bool executable);
// The folder of a component: "components/{digest}".
std::string componentFolder(std::string_view digest);
// A retained recipe: "recipes/{digest}.json", or "recipes/{digest}.{variant}.json" for a variant.
std::string recipeName(std::string_view digest, std::string_view variant = {});

// Stores the blob of (`sha256`, `executable`) from `src` when it is absent, else proves the
// stored one; either way all of `src` is read (one byte past `bytes` at most) and proved against
// `bytes` and `sha256`. A new blob is flushed to disk before it is renamed into place, and never
// rewritten. `name` names the file in "immutable compiler input changed: ".
base::Status storeBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                       std::string_view sha256, int64_t bytes, bool executable,
                       const base::ReadFunc& src);

// Blobs stored together, as storeBlob stores one but without a wait for the disk per blob: each
// new blob is proved and written to its own file in "pending" as it comes, and Commit flushes
// them all at once (the one file itself, or the file system for more) before renaming each into
// "blobs". Nothing is renamed before its bytes are on disk; what was renamed stays.
class BlobBatch {
 public:
  BlobBatch(const base::Context& ctx, const platform::Root& root);
  // Commits, discarding the result: blobs proved before a failure elsewhere are kept.
  ~BlobBatch();
  BlobBatch(const BlobBatch&) = delete;
  BlobBatch& operator=(const BlobBatch&) = delete;

  // storeBlob for one file, up to the flush; a failed Commit refuses every later Add.
  base::Status Add(std::string_view name, std::string_view sha256, int64_t bytes, bool executable,
                   const base::ReadFunc& src);
  // Flushes and renames what was added since the last Commit; the failures joined.
  base::Status Commit();
  // As Commit, with files written elsewhere in the store since the batch began: one flush of the
  // file system covers them too; once it succeeded and every blob is in place, `then` runs (to
  // move those files into place) and its failure joins the result.
  base::Status Commit(const std::function<base::Status()>& then);

 private:
  struct State;
  std::unique_ptr<State> s_;
};
// Proves the stored blob of (`sha256`, `executable`): a regular file of `bytes` bytes whose
// digest is `sha256`.
base::Status verifyBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                        std::string_view sha256, int64_t bytes, bool executable);
// Proves the blob of every entry of `files`, up to 8 at a time (eachFile).
base::Status verifyBlobs(const base::Context& ctx, const platform::Root& root,
                         std::span<const File> files);
// The inventory of component `c`, once its bytes match c.digest and its rules hold against `c`;
// a component not in the store fails with a "does not exist" error (notExist).
base::Result<ComponentManifest> component(const platform::Root& root, const Component& c);
// The stored record of component `digest`, whose inventory must pass component().
base::Result<Component> componentDescriptor(const platform::Root& root, std::string_view digest);
// Records `recipe` (validated by the caller) under "recipes" without overwriting anything: the
// first recipe of a compiler digest, else a variant named by its own digest, which only a recipe
// of the same compiler identity may add.
base::Status remember(const platform::Root& root, const Recipe& recipe);

}  // namespace compilerstore
