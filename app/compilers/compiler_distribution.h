// Compiler distribution to Connectors: the server's compiler signing key, the signed recipe of an
// original compiler and its component archives.
#pragma once

#include <string_view>

#include "app/services/api/routes.h"
#include "core/http/http.h"

namespace app {

struct compilerDistribution;

inline constexpr std::string_view kSigningKeyPath = "/api/signing-key";
inline constexpr std::string_view kToolchainsPrefix = "/api/toolchains/";

// Codes and messages of the route.
inline constexpr char kCodeInvalidDistribution[] = "invalid_compiler_distribution";
inline constexpr char kMsgInvalidDistribution[] = "Richiesta compilatore non valida";
inline constexpr char kCodeDistributionInvalid[] = "compiler_distribution_invalid";
// Followed by the English text of the failure.
inline constexpr char kMsgDistributionInvalid[] = "Originale compilatore non verificabile: ";
inline constexpr char kCodeComponentUnavailable[] = "compiler_component_unavailable";
inline constexpr char kMsgComponentUnavailable[] = "Componente compilatore non disponibile";

class CompilerDistribution : public Routes {
 public:
  // `distribution` is null while compiler distribution is off: nothing is served then.
  explicit CompilerDistribution(compilerDistribution* distribution) : distribution_(distribution) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override {
    return compilerDistributionRoute(w, r);
  }
  bool compilerDistributionRoute(http::ResponseWriter& w, http::Request& r);

 private:
  compilerDistribution* distribution_;
};

}  // namespace app
