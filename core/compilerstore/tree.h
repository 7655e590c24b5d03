// Verification of a compiler tree: every file of a compiler folder is hashed against the digest it
// is expected to have, nothing unexpected may be in it, and no link is followed. Every entry is
// opened relative to its parent folder's open handle without following links, so no folder can
// be swapped for a link while the walk runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/compilerstore/records.h"
#include "core/platform/file.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrDepth[] = "compiler directory depth exceeded";
inline constexpr char kErrLinks[] = "compiler inputs cannot contain links";
// Followed by the relative name.
inline constexpr char kErrUnexpectedDirectory[] = "unexpected compiler directory: ";
inline constexpr char kErrUnexpectedInput[] = "unexpected compiler input: ";
inline constexpr char kErrCaseAmbiguous[] = "case-ambiguous compiler source";
inline constexpr char kErrSingleInputName[] = "single compiler input name required";
inline constexpr char kErrSingleDirectoryName[] = "single compiler directory name required";
inline constexpr char kErrBoundedInput[] = "bounded regular non-reparse compiler input required";
inline constexpr char kErrPlainDirectory[] = "regular non-reparse compiler directory required";
inline constexpr char kErrInputsMissing[] = "compiler inputs are missing";

// The largest compiler input, 1 GiB.
inline constexpr int64_t kMaxInputBytes = int64_t{1} << 30;
// Folders may lie this many levels below the root.
inline constexpr int kMaxTreeDepth = 128;
// Hashers and extra folder walkers of one verification, at most.
inline constexpr size_t kTreeHashers = 32;
inline constexpr ptrdiff_t kTreeWalkers = 15;
// The file at the root of an installed compiler that verification passes over.
inline constexpr std::string_view kReceiptFile = ".components-receipt.json";

// For tests: a TreeHashHook that the context of a verification carries under &kTreeHashHook is
// called with each input's relative name once the input is open, before it is read.
using TreeHashHook = std::function<void(std::string_view relative)>;
inline constexpr char kTreeHashHook = 0;

// Relative name ("/"-separated) to the digest the file must have.
using ExpectedInputs = std::map<std::string, std::string, std::less<>>;

// An open compiler input and its size when it was opened.
struct CapsuleFile {
  platform::File file;
  int64_t bytes = 0;
};

// Hashes the compiler folder `root` against `expected`: one record per expected file (executable
// false), in completion order, once nothing else is in the folder. Reports the phase
// "checking-files" through taskprogress.
base::Result<std::vector<File>> verifyCapsuleTree(const base::Context& ctx,
                                                  const platform::Root& root,
                                                  const ExpectedInputs& expected);
// The regular file `name` of the open folder `dir` (a single safe name, no link, at most 1 GiB).
base::Result<CapsuleFile> capsuleFileFromDirectory(int dir, std::string_view name);
// The plain subfolder `name` of the open folder `dir`, open for listing (a single safe name, no
// link).
base::Result<platform::File> capsuleChildDirectory(int dir, std::string_view name);

}  // namespace compilerstore
