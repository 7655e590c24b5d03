// The compiler distribution state of the application: its component store.
#pragma once

#include "core/compilerstore/store.h"

namespace app {

// Compiler distribution to Connectors; the application holds one only when distribution is on.
struct compilerDistribution {
  compilerstore::Store store;  // the component store over the component root and the catalog
};

// Refusal of App::initCompilerDistribution.
inline constexpr char kErrDistributionCatalog[] =
    "compiler distribution requires an explicit original compiler catalog";

}  // namespace app
