// The installed release: a folder whose release-inventory.json names every other file with its
// SHA-256 digest and size. Its records, their strict reading, and the proof that a folder holds
// exactly the files of its inventory.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace installation {

inline constexpr std::string_view kInventoryFile = "release-inventory.json";

inline constexpr int64_t kMaxFileBytes = 268435456;     // one file or archive member
inline constexpr int64_t kMaxTotalBytes = 1073741824;   // all files of a release
inline constexpr int64_t kMaxInventoryBytes = 8388608;  // release-inventory.json
inline constexpr size_t kMinFiles = 3;
inline constexpr size_t kMaxFiles = 30000;

inline constexpr char kErrUnknownComponent[] = "unknown installed component";
inline constexpr char kErrCanonicalRelease[] = "canonical installed release required";
inline constexpr char kErrLinks[] = "installed release cannot contain links";
inline constexpr char kErrInventoryFile[] = "bounded regular release inventory required";
inline constexpr char kErrInventoryChanged[] = "release inventory changed while opening";
inline constexpr char kErrInvalidInventory[] = "invalid installed release inventory";
inline constexpr char kErrUnsafeMember[] = "unsafe installed release member";
inline constexpr char kErrSizeBound[] = "installed release exceeds its size bound";
inline constexpr char kErrUnexpectedDirectory[] = "unexpected installed release directory";
inline constexpr char kErrIrregular[] = "regular installed release files required";
inline constexpr char kErrMemberChanged[] = "installed release member missing or changed";
inline constexpr char kErrMemberSwapped[] = "installed release member changed while opening";
inline constexpr char kErrMemberIntegrity[] = "installed release member integrity failed";
inline constexpr char kErrIncomplete[] = "installed release is incomplete";

// One listed file: lower-case hexadecimal SHA-256 of its content and its size.
struct File {
  std::string sha256;
  int64_t bytes = 0;
};

// release-inventory.json.
struct Inventory {
  int64_t formatVersion = 0;
  std::string component;
  std::string version;
  std::map<std::string, File> files;  // relative "/"-separated path -> file
};

// Strict reading: one JSON object, only white space after it, no unknown or repeated keys, the
// declared types. The rules on values are the callers'.
base::Result<Inventory> DecodeInventory(std::string_view bytes);

// True for "x.y.z" of decimal digits.
bool validVersion(std::string_view version);
// True for a zip member name that is a safe, clean, relative "/"-separated path on every
// platform: no backslash, colon, NUL or line break, no "."/".."/empty element, no element ending
// in "." or a space, no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, alone or before a dot).
bool archiveName(std::string_view name);

// Lower-case hex SHA-256 of the open file read from its offset, reading at most `bytes` + 1
// bytes, so that a file that grows is caught without reading more; a count other than `bytes`
// fails.
base::Result<std::string> HashBounded(int fd, int64_t bytes);
// The same reading through the caller's buffer, for many files in a row.
base::Result<std::string> HashBounded(int fd, int64_t bytes, std::span<char> buffer);

// Proves that `directory` (absolute, clean, no link on the way) holds exactly the files of its
// inventory for `component` ("ostrel" or "connector"), byte for byte, with no link, stray file or
// stray folder; `version`, when not empty, is the only version accepted. `inventory` receives the
// inventory as decoded, also beside a failure after its decoding.
base::Status Verify(const std::string& directory, std::string_view component,
                    std::string_view version, Inventory& inventory);
base::Result<Inventory> Verify(const std::string& directory, std::string_view component,
                               std::string_view version = {});

}  // namespace installation
