// Installed compilers: the result of an installation and the copy of one blob into a compiler
// being assembled. Store::Install (store.h) installs; an installed compiler folder holds the
// recipe as ".components-receipt.json" (0600).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/json/write.h"
#include "core/platform/root.h"

namespace compilerstore {

inline constexpr char kErrNotDirectory[] = "existing compiler is not a regular directory";
inline constexpr char kErrExistingDiffers[] =
    "existing compiler differs; never overwrite an installed capsule";
inline constexpr char kErrOverlapping[] = "overlapping compiler components";
inline constexpr char kErrAssembledIdentity[] =
    "assembled compiler differs from signed original identity";
inline constexpr char kErrAssembledInventory[] =
    "assembled compiler differs from signed component inventory";

// The prefix of a temporary installation folder in the catalog.
inline constexpr std::string_view kInstallPrefix = ".component-install-";

struct Installation {
  std::string digest;     // the recipe's compiler digest
  std::string directory;  // the installed folder: catalog path "/" digest
  int64_t linkedFiles = 0;
  int64_t copiedFiles = 0;
  bool existing = false;  // already installed, only proved
  int64_t materializeMillis = 0;
  int64_t verifyMillis = 0;
};
// The installation as a JSON object, keys in the order of the fields above.
void Write(json::Writer& w, const Installation& r);

// Copies blob `sha256` (`executable` selects "-x" or "-r") of the store `root` into the new file
// `name` of the assembly folder `assembly` (0700 when executable, else 0600), flushed; the copy
// is not hashed here.
base::Status copyCompilerInput(const base::Context& ctx, const platform::Root& root,
                               const platform::Root& assembly, std::string_view name,
                               std::string_view sha256, int64_t bytes, bool executable);

}  // namespace compilerstore
