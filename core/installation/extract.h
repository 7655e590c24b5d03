// Unpacking a pinned release archive (zip) into a new installed release folder.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace installation {

inline constexpr int64_t kMaxArchiveBytes = 268435456;
inline constexpr size_t kMinArchiveEntries = 4;
inline constexpr size_t kMaxArchiveEntries = 30001;

inline constexpr char kErrPinnedDestination[] = "pinned archive and canonical new release required";
inline constexpr char kErrDestinationExists[] = "installation destination must not exist";
inline constexpr char kErrAncestors[] = "regular existing installation ancestors required";
inline constexpr char kErrArchiveFile[] = "bounded regular installer archive required";
inline constexpr char kErrArchiveIntegrity[] = "installer archive integrity failed";
inline constexpr char kErrArchiveEntries[] = "bounded complete installer archive required";
inline constexpr char kErrUnsafeArchiveMember[] = "unsafe installer archive member";
inline constexpr char kErrArchiveSizeBound[] = "installer archive exceeds installed size bound";
inline constexpr char kErrInventoryMissing[] = "installer inventory missing";
// Followed by the member's name.
inline constexpr char kErrMemberExtract[] = "installer archive member could not be extracted: ";

// Unpacks the zip archive at `archive`, whose SHA-256 must be `sha256` (lower-case hex), into
// the new folder `destination` (absolute, clean, missing; its ancestors existing folders, no
// link), then verifies it as a release of `component` and `version`. Only plain files are
// accepted; a member with an execute bit becomes 0700, others 0600. On failure nothing of the
// destination remains, unless its removal failed too, which the error then says.
base::Status Extract(const std::string& archive, std::string_view sha256,
                     const std::string& destination, std::string_view component,
                     std::string_view version);

}  // namespace installation
