// Component archives, the transfer unit of one component: gzip (level 1, time 0, no name) over a
// ustar stream of the member "component.json" (the inventory's canonical bytes, mode 0644) and
// then one member "payload/" + name per inventory entry in inventory order (mode 0755 when
// executable, else 0644), owner, group and time 0, no folders or links. Store::Receive (in
// store.h) takes one in. Store::ExportLegacyPayload writes the legacy payload archive the same
// way: every file of a recipe's components at its own name, in one name order, no inventory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/archive/tar.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/compilerstore/records.h"
#include "core/platform/root.h"

namespace compilerstore {

// Failures of Store::Receive.
inline constexpr char kErrNotSigned[] = "component differs from signed recipe";
inline constexpr char kErrDownloadMismatch[] = "compiler component download checksum/size mismatch";
inline constexpr char kErrInventoryMissing[] = "compiler component inventory missing";
inline constexpr char kErrInventoryDigest[] = "compiler component inventory digest mismatch";
inline constexpr char kErrMemberDiffers[] =
    "compiler component member differs from signed inventory";
inline constexpr char kErrArchiveEnded[] = "compiler component archive ends before its inventory";
inline constexpr char kErrExtraMember[] = "extra compiler component member";
inline constexpr char kErrTrailingContent[] = "trailing compiler component content";
inline constexpr char kErrExpandedBound[] = "expanded compiler component exceeds bound";

// Writes the archive of the inventory {format, group, files} to `dst`, the contents from the
// store's blobs.
base::Status writeArchive(const base::Context& ctx, const platform::Root& root, int64_t format,
                          std::string_view group, std::span<const File> files,
                          const base::WriteFunc& dst);
// Writes the component folder of `c` (its inventory {format, group, files}, whose digest c.digest
// must already be) through "pending", filling in c.archiveSha256 and c.bytes from the flushed
// archive file.
base::Status publishArchive(const base::Context& ctx, const platform::Root& root, int64_t format,
                            std::string_view group, std::span<const File> files, Component& c);

// Creates the new file `path` (0600; an existing one is never touched) and writes through `body`
// a tar archive compressed with gzip level 1, flushed to disk; no file stays behind on failure.
base::Status writeNewArchive(const std::string& path,
                             const std::function<base::Status(archive::TarWriter& tar)>& body);

// The most decompressed bytes a received archive of `c` may hold: its files, a header and pax
// allowance per member, and 64 MiB for the inventory.
uint64_t expandedBound(const Component& c);

}  // namespace compilerstore
