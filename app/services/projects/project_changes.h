// The top-level members of a project document that edits may touch: those of a change to a local
// project, and those a collaborative copy may record as already published.
#pragma once

#include <array>
#include <string_view>

#include "core/json/value.h"

namespace app {

// The top-level members of a project document that a change may touch; changes of any other
// member ("id", "revision", ...) are stale.
inline constexpr std::array<std::string_view, 14> kProjectChangeKeys = {
    "globalPages", "name",          "description", "lines",      "machines", "connections",
    "profiles",    "recipeStorage", "permissions", "appearance", "build",    "builderComponents",
    "iconLibrary", "toolchain"};

// The first keys of the changes a copy records as published ahead of its base: those of a change,
// the compiler lock, the image catalog and the authoring members a whole-document save can change.
// A push records whatever it published, so a narrower list would lock the copy out for good.
inline constexpr std::array<std::string_view, 19> kAcknowledgedKeys = {"globalPages",
                                                                       "name",
                                                                       "description",
                                                                       "lines",
                                                                       "machines",
                                                                       "connections",
                                                                       "profiles",
                                                                       "recipeStorage",
                                                                       "permissions",
                                                                       "appearance",
                                                                       "build",
                                                                       "builderComponents",
                                                                       "iconLibrary",
                                                                       "toolchain",
                                                                       "toolchainLock",
                                                                       "mediaAssets",
                                                                       "systemLocalization",
                                                                       "contentLocalization",
                                                                       "commissioning"};

// The compiler credential references of a project: each profile's "id" text mapped to its
// "credentialRef" (null when absent), in list order, a later id replacing an earlier one.
json::Value credentialRefs(const json::Value& project);
// A document's runtime identity: "runtimeProjectId" when it is non-empty text, else the "id" text.
std::string_view runtimeIdentity(const json::Value& project);

}  // namespace app
