// Which host platforms a compiler's managed driver runs on, judged from its descriptor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.h"

namespace compilerstore {

inline constexpr std::string_view kLinuxAMD64 = "linux-amd64";
inline constexpr std::string_view kWindowsAMD64 = "windows-amd64";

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
// Writes the verdict as a JSON object with the keys "hostPlatform", "platforms", "supported" and,
// when set, "reason", in that order.
void WriteHostCompatibility(json::Writer& w, const HostCompatibility& c);

}  // namespace compilerstore
