// Reading a zip archive from its central directory (libarchive's seekable reader): each member's
// name, kind, permissions, uncompressed size and content, in archive order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/error.h"

namespace installation {

// A good size of the buffer given to ZipReader::Read.
inline constexpr size_t kZipChunk = 1 << 20;

// A member compressed otherwise than deflated, or not at all.
inline constexpr char kErrZipMethod[] = "zip: member neither stored nor deflated";

struct ZipMember {
  std::string name;      // as stored ("/"-separated)
  bool regular = false;  // a plain file (not a folder, link or device)
  bool link = false;     // a symbolic link
  bool folder = false;
  unsigned mode = 0;  // permission bits
  int64_t size = 0;   // uncompressed
};

class ZipReader {
 public:
  // Reads the archive in the open regular file `fd` of `size` bytes from its start; `fd` stays
  // the caller's and must outlive the reader. A malformed archive gives the reader's error.
  static base::Result<ZipReader> Open(int fd, int64_t size);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The next member, nothing after the last; kErrZipMethod for one whose data is neither stored
  // nor deflated.
  base::Result<std::optional<ZipMember>> Next();
  // Up to `n` bytes of the current member's content; 0 at its end.
  base::Result<size_t> Read(char* buf, size_t n);

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace installation
