// The ustar header block: where its fields stand and how numbers and texts are kept in them.
// Shared by the tar reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace archive::ustar {

inline constexpr size_t kBlock = 512;

struct Field {
  size_t offset;
  size_t size;
};
inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr Field kLinkname{157, 100};
inline constexpr Field kMagic{257, 8};  // magic and version together
inline constexpr Field kDevMajor{329, 8};
inline constexpr Field kDevMinor{337, 8};
inline constexpr Field kPrefix{345, 155};
inline constexpr size_t kTypeOffset = 156;

// Magic and version of POSIX ustar, and of GNU tar's own format.
inline constexpr std::string_view kMagicUSTAR{
    "ustar\0"
    "00",
    8};
inline constexpr std::string_view kMagicGNU{"ustar  \0", 8};

// The largest size a ustar size field holds (11 octal digits): 8 GiB - 1.
inline constexpr int64_t kMaxOctalSize = 077777777777;

inline std::string_view View(const char* block, Field f) { return {block + f.offset, f.size}; }
// Zero bytes that fill the last block of `size` content bytes.
inline uint64_t Padding(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }
// True when the member type carries no content, whatever its size field says.
inline bool HeaderOnly(char type) { return type >= '1' && type <= '6'; }

// The text of a field up to its first NUL.
std::string_view Text(const char* block, Field f);
// A number field: octal digits between blanks and NULs (none at all reads as 0), or GNU
// base-256 when its first byte has the high bit set; nullopt when malformed or out of range.
std::optional<int64_t> Number(const char* block, Field f);
// Writes `v` in octal, zero-padded, in all but the field's last byte, which stays NUL; false when
// it does not fit or is negative.
bool PutOctal(char* block, Field f, int64_t v);
// The sums of a header block's bytes with the checksum field counted as blanks: bytes unsigned,
// and bytes signed as some old writers summed them.
struct Sums {
  int64_t unsigned_sum;
  int64_t signed_sum;
};
Sums Checksums(const char* block);
// Writes the checksum field of a finished block: six octal digits, NUL, blank.
void PutChecksum(char* block);

}  // namespace archive::ustar
