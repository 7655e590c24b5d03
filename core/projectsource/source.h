// The entries of the project source model: every open, save, import, publish, job and preview
// of a project passes one of them. Each failure is a projectsource::Error (see error.h).
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/entries.h"

namespace projectsource {

// Checks `document` under the editing policy: unresolved references of machine drafts pass.
base::Status Validate(const json::Value& document,
                      const AuthoringEntries& authoring = DefaultAuthoring());
// Checks `document` without its editor-managed members ("location", "mediaAssets",
// "toolchainLock", "editor") under the operational policy: unresolved references block.
base::Status ValidateOperational(const json::Value& document,
                                 const AuthoringEntries& authoring = DefaultAuthoring());
// Checks `document` under the editing policy and returns its normalised copy; `document` is not
// changed.
base::Result<json::Value> Parse(const json::Value& document,
                                const AuthoringEntries& authoring = DefaultAuthoring());
// As Parse, for a caller that only reads the copy (writes it out): the copy's global pages and
// machine configurations may be those the memo of draft results keeps, and must never be changed.
// It spares copying them out of the memo, and freeing the copies.
base::Result<json::Value> ParseToRead(const json::Value& document,
                                      const AuthoringEntries& authoring = DefaultAuthoring());
// As ParseToRead, for a document the caller gives up whole (nothing else holds any part of it, as
// after a fresh decoding): it becomes the normalised copy in place, instead of being copied.
base::Result<json::Value> ParseOwnedToRead(json::Value document,
                                           const AuthoringEntries& authoring = DefaultAuthoring());

}  // namespace projectsource
