// tar streams (POSIX ustar with pax extended headers, and GNU long names when reading) over
// stream functions, so archives pass through without being held whole and the bytes after the
// end of an archive stay with the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/base/read.h"

namespace archive {

// Member types, as the type byte stores them.
inline constexpr char kTypeRegular = '0';
inline constexpr char kTypeHardLink = '1';
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeCharDevice = '3';
inline constexpr char kTypeBlockDevice = '4';
inline constexpr char kTypeDirectory = '5';
inline constexpr char kTypeFIFO = '6';

// Failures of the reader.
inline constexpr char kErrTarChecksum[] = "tar: invalid header checksum";
inline constexpr char kErrTarHeader[] = "tar: invalid header";
inline constexpr char kErrTarFormat[] = "tar: unsupported header format";
inline constexpr char kErrTarTruncated[] = "tar: unexpected end of archive";
inline constexpr char kErrTarExtension[] = "tar: extended header too large";
inline constexpr char kErrTarOrphanExtension[] = "tar: extended header without a member";
inline constexpr char kErrTarSparse[] = "tar: sparse members are not supported";
// Failures of the writer.
inline constexpr char kErrTarName[] = "tar: invalid member name";
inline constexpr char kErrTarField[] = "tar: member field out of range";
inline constexpr char kErrTarTooLong[] = "tar: write past the member's size";
inline constexpr char kErrTarTooShort[] = "tar: member shorter than its size";

// One member as readers see it once extended headers are applied. Writers put owner and group 0,
// empty owner names and the time 0 in every header.
struct TarHeader {
  std::string name;      // the whole name: pax "path", GNU long name, or ustar prefix "/" name
  std::string linkname;  // target of a link; empty otherwise
  char type = kTypeRegular;
  int64_t mode =
      0;  // the mode field as stored: permission bits, and type bits if a writer put them
  int64_t size = 0;  // content bytes of the member
};

struct TarLimits {
  // Largest content of one pax extended header or GNU long-name member.
  size_t max_extension = 1 << 20;
};

// Reads a tar archive from `in` block by block and never past its two end blocks. Accepted: ustar
// headers (magic "ustar\0" version "00") with pax extended headers ("x" applied to the next
// member: path, linkpath and size; "g" read and ignored) and GNU headers (magic "ustar  \0") with
// long names ("L", "K"); numbers in octal or GNU base-256; header checksums summed unsigned or
// signed. The old regular type NUL reads as "0", or as "5" when the name ends in "/". Other
// formats, pax sparse records and a stream that ends without both end blocks are refused.
class TarReader {
 public:
  explicit TarReader(base::ReadFunc in, TarLimits limits = {});

  // The next member (unread content of the one before is skipped); nullopt at the end blocks.
  base::Result<std::optional<TarHeader>> Next();
  // Fills up to `n` bytes of the current member's content; 0 at its end. Links, folders, devices
  // and FIFOs have no content whatever their size field says.
  base::Result<size_t> Read(char* p, size_t n);
  // Read() as a stream; valid while the reader lives.
  base::ReadFunc Content();

 private:
  base::Status ReadFull(char* p, size_t n);
  base::Status Skip(uint64_t n);
  base::Result<std::string> ReadExtension(int64_t size);

  base::ReadFunc in_;
  TarLimits limits_;
  uint64_t left_ = 0;     // content bytes of the current member not read yet
  uint64_t padding_ = 0;  // zero bytes that fill its last block
  base::Status state_;    // the first failure; every later call reports it
  bool ended_ = false;
};

// Writes a tar archive to `out`: a ustar header per member (a name longer than 100 bytes split at
// a "/" into prefix and name), preceded by a pax extended header only for what ustar cannot hold:
// a "path" record for a name that is not plain ASCII or cannot be split, "linkpath" likewise,
// "size" past 8 GiB. Close() writes the two end blocks and nothing after them.
class TarWriter {
 public:
  explicit TarWriter(base::WriteFunc out);

  // Starts a member; the one before must have received all its bytes.
  base::Status WriteHeader(const TarHeader& header);
  // Content of the current member; more than its size fails.
  base::Result<size_t> Write(const char* p, size_t n);
  // Write() as a stream; valid while the writer lives.
  base::WriteFunc Content();
  // Ends the last member and the archive.
  base::Status Close();

 private:
  base::Status Put(const char* p, size_t n);
  base::Status EndMember();

  base::WriteFunc out_;
  uint64_t left_ = 0;
  uint64_t padding_ = 0;
  base::Status state_;
  bool closed_ = false;
};

}  // namespace archive
