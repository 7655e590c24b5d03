// The authoring form of a project document: the document as the engineer edits it, without the
// members that the server and the configuration builder maintain.
#pragma once

#include "core/json/value.h"

namespace projectdoc {

// A new document without "revision", "updatedAt", "editor", "location", "toolchainLock" and
// "mediaAssets", and, in each configured machine, without the signals and commands that the
// configuration builder manages, its lists of them and the generated "hmi" sections.
json::Value Authoring(const json::Value& doc);

}  // namespace projectdoc
