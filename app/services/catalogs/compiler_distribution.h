// The compiler distribution state of the application: the component store, the server's own
// compiler signing identity and the recipes indexed in this process; and the long-transfer
// request that artifact downloads share.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/signing_key.h"
#include "core/compilerstore/store.h"
#include "core/http/http.h"

namespace app {

// Compiler distribution to Connectors; the application holds one only when distribution is on.
// Built once at start-up: the store and the signer are read without a lock afterwards.
struct compilerDistribution {
  compilerstore::Store store;  // the component store over the component root and the catalog
  compilerstore::SigningIdentity signer;  // key (seed and public key), public PEM text and key id
  // Guards `recipes`; held for the whole of recipe() and by the trust route's rewrite.
  std::mutex mu;
  std::map<std::string, compilerstore::Recipe, std::less<>> recipes;  // never cleared

  // The recipe of the original compiler in the catalog folder `digest`, indexed once per process:
  // concurrent first requests wait for the one indexing.
  base::Result<compilerstore::Recipe> recipe(const base::Context& ctx, std::string_view digest);
};

// Refusals of App::initCompilerDistribution and of recipe().
inline constexpr char kErrDistributionCatalog[] =
    "compiler distribution requires an explicit original compiler catalog";
inline constexpr char kErrVaultRequired[] = "explicit existing compiler vault required";
inline constexpr char kErrDirectoryIdentity[] = "compiler directory identity mismatch";

// A request whose context ends 30 minutes after the call (or with the request's own), and the
// function that ends it when the transfer is over. Our response writers bound each write on their
// own and offer no deadline to extend, so only the context is given the budget.
std::pair<http::Request, std::function<void()>> artifactTransferRequest(http::ResponseWriter& w,
                                                                        const http::Request& r);

}  // namespace app
