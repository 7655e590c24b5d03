// Offline compiler releases: a folder holding "release.json" (the signed recipe envelope) and
// "components/{digest}.tar.gz" for each component of the recipe, nothing else. Store::ImportRelease
// (store.h) proves the folder, then receives what the store lacks and installs. The folder's path
// must be canonical and free of links up to "/": each element is examined with lstat, and the
// resolved path must equal the path as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/compilerstore/installation.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/store.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrReleaseDigest[] = "exact expected compiler digest required";
inline constexpr char kErrReleaseCanonical[] =
    "canonical absolute compiler release directory required";
inline constexpr char kErrReleaseReparse[] =
    "compiler release directory cannot contain links or reparse points";
inline constexpr char kErrReleaseRegular[] = "regular compiler release directory required";
inline constexpr char kErrReleaseLinks[] = "compiler release directory cannot contain links";
inline constexpr char kErrReleaseTop[] =
    "compiler release must contain only release.json and components";
inline constexpr char kErrReleaseInput[] = "unexpected compiler release input";
inline constexpr char kErrReleaseComponents[] = "regular compiler component directory required";
inline constexpr char kErrReleaseSet[] = "compiler release component set differs from recipe";
inline constexpr char kErrReleaseFile[] = "compiler release component file differs from recipe";

inline constexpr std::string_view kReleaseEnvelope = "release.json";
inline constexpr std::string_view kReleaseComponents = "components";
// Entries listed at most: of the folder's top, of "components".
inline constexpr size_t kReleaseTopListing = 3;
inline constexpr size_t kReleaseComponentListing = 513;

// The release folder `path` opened as a root, once it is canonical and free of links.
base::Result<platform::Root> releaseRoot(const std::string& path);
// Fails when `path` or one of its ancestors is a link or not a folder.
base::Status checkReleaseDirectoryLinks(const std::string& path);
// Whether `path` and its resolved form `resolved` name one folder although their texts differ:
// never here, as Linux has neither short names nor case-insensitive paths to reconcile.
bool releaseDirectoryEquivalent(const std::string& path, const std::string& resolved);
// The names in folder `folder` ("." for the top) of `root`: at most 3 for the top, 513 otherwise.
base::Result<std::vector<std::string>> releaseEntries(const platform::Root& root,
                                                      std::string_view folder);
// Checks the folder's entries against `recipe`.
base::Status releaseFiles(const platform::Root& root, const Recipe& recipe);
// Receives the components of `recipe` that `store` lacks from the folder, then installs.
base::Result<Installation> receiveRelease(const base::Context& ctx, const Store& store,
                                          const platform::Root& root, const Recipe& recipe);

}  // namespace compilerstore
