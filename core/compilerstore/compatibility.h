// Which host platforms a compiler's managed driver runs on, judged from its descriptor, and
// whether a given Connector can run it there. Version comparisons here are the Connector's own
// (exactly three plain numbers); release versions and libc versions have comparators of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.h"

namespace compilerstore {

inline constexpr std::string_view kLinuxAMD64 = "linux-amd64";
inline constexpr std::string_view kWindowsAMD64 = "windows-amd64";
// The first Connector release that can be a qualified Windows compiler host, and the capability
// it declares as one.
inline constexpr std::string_view kQualifiedConnector = "0.42.29";
inline constexpr std::string_view kQualifiedHostCapability = "windows-qualified-compiler-host-v1";
// Reasons of Connector verdicts; the first two are followed by the version or capability.
inline constexpr std::string_view kReasonConnectorVersion =
    "Aggiornare Vorn Connector alla versione ";
inline constexpr std::string_view kReasonConnectorVersionEnd = " o successiva";
inline constexpr std::string_view kReasonCapability =
    "Host compilazione privo della funzionalita richiesta: ";
inline constexpr std::string_view kReasonQualifiedHost =
    "Il compilatore modulare Windows richiede Connector 0.42.29 e un Host qualificato";

// The verdict on one compiler for one host platform.
struct HostCompatibility {
  std::string hostPlatform;            // as asked, may be empty
  std::vector<std::string> platforms;  // supported host platforms, ascending byte order
  bool supported = false;
  std::string reason;  // Italian; left out of the JSON form when empty
};

// The verdict for `host` ("" asks for both platforms) on the descriptor's driver section. An
// unreadable descriptor is simply unsupported.
HostCompatibility CompilerHostCompatibility(std::string_view descriptor, std::string_view host);
// The host verdict, then the descriptor's minimum Connector version, its required capabilities
// and, on Windows, the qualified host that compiled presentation needs; the first unmet one sets
// an Italian reason.
HostCompatibility CompilerConnectorCompatibility(std::string_view descriptor, std::string_view host,
                                                 std::string_view connector_version,
                                                 const std::vector<std::string>& capabilities);
// True when both are exactly three dot-separated decimal numbers (no sign, no leading zero, each
// at most 2^32-1) and `version` is at least `minimum`.
bool connectorAtLeast(std::string_view version, std::string_view minimum);
// True for a Windows host whose Connector is at least 0.42.29 and declares the qualified-host
// capability.
bool QualifiedWindowsConnector(std::string_view host, std::string_view connector_version,
                               const std::vector<std::string>& capabilities);
// Writes the verdict as a JSON object with the keys "hostPlatform", "platforms", "supported" and,
// when set, "reason", in that order.
void WriteHostCompatibility(json::Writer& w, const HostCompatibility& c);

}  // namespace compilerstore
