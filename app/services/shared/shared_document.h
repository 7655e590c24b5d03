// Pure views of a shared version: its comparison form (sharedDocument), on which copies and the
// master are compared and merged, and the rebinding of a document to another project identity
// (rewriteProject), which copies, synchronisation and save-as share.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/sharedstore/records.h"

namespace app {

// The authoring form of `source`'s project with its toolbars normalised, "toolchainLock" set to
// the lock (null when none) and "mediaAssets" to its image catalog without "revision" and
// "updatedAt", each entry carrying "contentDigest" and "thumbnailDigest" of the files the
// inventory holds.
json::Value sharedDocument(const sharedstore::sharedSource& source);

// A deep copy of `document` bound to project `newID`: every image address of project `oldID`
// ("/api/projects/<oldID>/media/") in a text rewritten to `newID`, and "id" set to `newID`.
json::Value rewriteProject(const json::Value& document, std::string_view newID,
                           std::string_view oldID);
// rewriteProject for reading only: the part of `document` under which no text changes is shared
// with it instead of copied, so neither may be changed while the result is in use.
json::Value rewrittenProjectView(const json::Value& document, std::string_view newID,
                                 std::string_view oldID);

}  // namespace app
