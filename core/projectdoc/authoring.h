// The authoring form of a project document: the document as the engineer edits it, without the
// members that the server and the configuration builder maintain.
#pragma once

#include "core/json/value.h"

namespace projectdoc {

// A new document without "revision", "updatedAt", "editor", "location", "toolchainLock" and
// "mediaAssets", and, in each configured machine, without the signals and commands that the
// configuration builder manages, its lists of them and the generated "hmi" sections.
json::Value Authoring(const json::Value& doc);
// The same made of `doc` itself, which the caller gives up whole: nothing else may hold any part
// of it (as after a fresh decoding), or that part changes too. Spares the deep copy.
json::Value AuthoringOf(json::Value doc);

}  // namespace projectdoc
