#include "core/installation/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace installation {
namespace {

std::unexpected<base::Error> ArchiveError(struct archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  std::string m("zip: ");
  m.append(what).append(": ").append(text != nullptr ? text : "unknown error");
  return base::Fail(base::Code::kInvalid, std::move(m));
}

}  // namespace

struct ZipReader::Impl {
  struct archive* a = nullptr;
  ~Impl() {
    if (a != nullptr) archive_read_free(a);
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

base::Result<ZipReader> ZipReader::Open(int fd, int64_t size) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::FailSys("seek archive", errno);
  auto impl = std::make_unique<Impl>();
  impl->a = archive_read_new();
  if (impl->a == nullptr) return base::Fail("zip: out of memory");
  // Members are listed from the central directory; their data is read as the local header says.
  if (archive_read_support_format_zip_seekable(impl->a) != ARCHIVE_OK) {
    return ArchiveError(impl->a, "open");
  }
  if (size <= 0 || archive_read_open_fd(impl->a, fd, 64 * 1024) != ARCHIVE_OK) {
    return ArchiveError(impl->a, "open");
  }
  return ZipReader(std::move(impl));
}

base::Result<std::optional<ZipMember>> ZipReader::Next() {
  struct archive_entry* e = nullptr;
  int r = archive_read_next_header(impl_->a, &e);
  if (r == ARCHIVE_EOF) return std::optional<ZipMember>();
  if (r < ARCHIVE_WARN) return ArchiveError(impl_->a, "read header");
  // The other methods (PPMd, LZMA, XZ, bzip2) size their memory from a few bytes of the member's
  // data, up to hundreds of MiB whatever its size. libarchive names the local header's method.
  const std::string_view format = archive_format_name(impl_->a);
  if (!format.ends_with("(deflation)") && !format.ends_with("(uncompressed)")) {
    return base::Fail(base::Code::kInvalid, kErrZipMethod);
  }
  ZipMember m;
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  if (name != nullptr) m.name = name;
  const mode_t type = archive_entry_filetype(e);
  m.regular = type == AE_IFREG;
  m.link = type == AE_IFLNK;
  m.folder = type == AE_IFDIR;
  m.mode = archive_entry_perm(e);
  m.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  return std::optional<ZipMember>(std::move(m));
}

base::Result<size_t> ZipReader::Read(char* buf, size_t n) {
  la_ssize_t got = archive_read_data(impl_->a, buf, n);
  if (got < 0) return ArchiveError(impl_->a, "read");
  return static_cast<size_t>(got);
}

}  // namespace installation
