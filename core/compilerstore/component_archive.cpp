/*
 * Moves compiler components into and out of the store as gzip-compressed tar archives. Receiving
 * copies a download into a pending folder while hashing it, proves its size and digest, and then
 * unpacks it. Unpacking checks the first member (the inventory) against the component digest,
 * stores each payload member as a blob through a BlobBatch, and accepts only zeros after the tar
 * end; PendingComponent then writes the record files and renames the folder into place. Staged
 * receiving splits this in two: StageArchive proves downloads outside the store lock, and
 * ReceiveStaged unpacks them all under the lock with a single blob commit. writeArchive and
 * publishArchive build archives from stored blobs, and ExportLegacyPayload writes every recipe
 * file into a new archive without an inventory.
 */
#include "core/compilerstore/component_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/hash.h"
#include "core/base/text.h"
#include "core/compilerstore/blobs.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/pending.h"
#include "core/compilerstore/store.h"
#include "core/platform/file.h"
#include "core/taskprogress/store.h"

namespace compilerstore {

namespace {

// Gzip level for every archive written here.
constexpr int kArchiveLevel = 1;
constexpr char kInventoryMember[] = "component.json";
constexpr std::string_view kPayloadPrefix = "payload/";
// A received payload member's mode must equal exactly ModeOf(executable), so any other mode bits
// are refused.
constexpr int64_t kFileMode = 0644;
constexpr int64_t kExecutableMode = 0755;
// Per-member bytes added to the expanded bound to cover tar headers and pax records.
constexpr uint64_t kMemberAllowance = 4096;
// Trailing bytes after the end blocks are read in pieces of this size.
constexpr size_t kTailPiece = 32768;

// Every content refusal uses kInvalid, with one of the kErr messages as its text.
std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

int64_t ModeOf(bool executable) { return executable ? kExecutableMode : kFileMode; }

// lseek returns the new offset, so any result other than 0, including -1, is treated as failure.
// Callers rewind because the descriptor was just written to its end.
base::Status Rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::FailSys("seek", errno);
  return {};
}

// Reads the rest of a decompressed stream after the tar end blocks: only zero bytes may follow.
base::Status ZeroTail(const base::ReadFunc& expanded) {
  // Fixed 32 KiB stack buffer, reused for every read.
  char piece[kTailPiece];
  for (;;) {
    auto got = expanded(piece, sizeof piece);
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of zero bytes ends the stream, so an empty tail is accepted.
    if (*got == 0) return {};
    if (std::any_of(piece, piece + *got, [](char c) { return c != '\0'; })) {
      return Refuse(kErrTrailingContent);
    }
  }
}

// The inventory member of an archive, read whole once it is proved to be c's.
base::Result<std::string> ReadInventory(archive::TarReader& tar, const Component& c) {
  // The inventory must be the very first member. An archive with no first header, a non-regular
  // entry, another name, or a size outside 1..kInventoryBound is refused as a missing inventory.
  auto first = tar.Next();
  if (!first) return std::unexpected(std::move(first.error()));
  const auto& h = *first;
  if (!h || h->type != archive::kTypeRegular || h->name != kInventoryMember || h->size < 1 ||
      h->size > static_cast<int64_t>(kInventoryBound)) {
    return Refuse(kErrInventoryMissing);
  }
  std::string bytes;
  // Reads at most the header's size, which the check above has already bounded.
  if (auto s = base::ReadUpTo(tar.Content(), static_cast<uint64_t>(h->size), bytes); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The raw bytes are hashed before they are decoded, so nothing unproved is parsed as an
  // inventory.
  if (SHA(bytes) != c.digest) return Refuse(kErrInventoryDigest);
  return bytes;
}

// Stores each payload member as the blob of its inventory entry, in inventory order.
base::Status ReceivePayload(const base::Context& ctx, archive::TarReader& tar,
                            const ComponentManifest& inventory, BlobBatch& blobs) {
  // Progress is counted in files: 0 before the first member, then once after each stored member.
  const auto total = static_cast<int64_t>(inventory.files.size());
  taskprogress::Report(ctx, "extracting", 0, total, "files");
  int64_t done = 0;
  for (const File& e : inventory.files) {
    auto next = tar.Next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return Refuse(kErrArchiveEnded);
    const archive::TarHeader& h = **next;
    // Example: an executable entry "bin/cc" of 10 bytes needs a regular member named
    // "payload/bin/cc", with no link target, a size of 10 and mode 0755. The name after the prefix
    // must match exactly, and any difference refuses the whole archive.
    if (h.type != archive::kTypeRegular || !h.name.starts_with(kPayloadPrefix) ||
        std::string_view(h.name).substr(kPayloadPrefix.size()) != e.name || !h.linkname.empty() ||
        h.size != e.bytes || h.mode != ModeOf(e.executable)) {
      return Refuse(kErrMemberDiffers);
    }
    // The blob batch receives the expected digest and size from the inventory entry and reads the
    // member content directly from the tar stream.
    if (auto s = blobs.Add(e.name, e.sha256, e.bytes, e.executable, tar.Content()); !s) return s;
    taskprogress::Report(ctx, "extracting", ++done, total, "files");
  }
  // After the last entry, the tar must report a clean end; another header or a read failure here
  // both refuse the archive.
  auto extra = tar.Next();
  if (!extra || *extra) return Refuse(kErrExtraMember);
  return {};
}

// Proves the archive of `c` open as `fd` (its size and digest already proved) from its start:
// the inventory, then each payload member stored into `blobs`, then nothing but zeros; the
// inventory's bytes.
base::Result<std::string> Unpack(const base::Context& ctx, int fd, const Component& c,
                                 BlobBatch& blobs) {
  // The archive file was just written, so reading must restart at offset 0.
  if (auto s = Rewind(fd); !s) return std::unexpected(std::move(s.error()));
  // Decompressed output is capped at expandedBound(c), so the archive cannot expand without limit.
  archive::GzipReader gz(platform::FileReader(fd), expandedBound(c));
  if (auto s = gz.ReadHeader(); !s) return std::unexpected(std::move(s.error()));
  // A limit error from the gzip reader is replaced by kErrExpandedBound; every other result passes
  // through unchanged.
  const base::ReadFunc expanded = [&gz](char* p, size_t n) -> base::Result<size_t> {
    auto got = gz.Read(p, n);
    if (!got && got.error().code == base::Code::kLimit) {
      return base::Fail(base::Code::kLimit, kErrExpandedBound);
    }
    return got;
  };
  archive::TarReader tar(expanded);
  auto inventory_bytes = ReadInventory(tar, c);
  if (!inventory_bytes) return inventory_bytes;
  ComponentManifest inventory;
  if (auto s = decode(*inventory_bytes, inventory, kInventoryBound); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The decoded inventory is validated against c before any payload blob is stored.
  if (auto s = inventory.validate(c); !s) return std::unexpected(std::move(s.error()));
  if (auto s = ReceivePayload(ctx, tar, inventory, blobs); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // Runs after the payload so the rest of the decompressed stream is consumed; any nonzero byte
  // refuses the archive.
  if (auto s = ZeroTail(expanded); !s) return std::unexpected(std::move(s.error()));
  return inventory_bytes;
}

// Writes `bytes` to the new file `name`, unflushed.
base::Status WriteNew(const platform::Root& root, const std::string& name, std::string_view bytes) {
  // O_EXCL makes this fail rather than overwrite an existing name.
  auto file = root.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  // Both the write and the close outcomes are collected, so the file is closed even when the write
  // fails, and either failure is reported.
  base::Failures result;
  result.Add(platform::WriteAll(file->fd(), bytes));
  result.Add(file->Close());
  return std::move(result).Result();
}

// A component folder built in "pending", moved into "components" whole or removed with all it
// holds.
class PendingComponent {
 public:
  // folder_ is declared before removal_, so the folder name is already set when removal_ is
  // constructed with it.
  explicit PendingComponent(const platform::Root& root)
      : root_(root), folder_(PendingName()), removal_(root, folder_, true) {}

  // Makes the folder and its archive file, open for reading and writing.
  base::Status Open() {
    // The folder must not exist yet; Mkdir fails otherwise, and the archive file is created with
    // O_EXCL as well.
    if (auto s = root_.Mkdir(folder_, 0700); !s) return s;
    auto file =
        root_.OpenFile(folder_ + "/" + std::string(kArchiveFile), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!file) return std::unexpected(std::move(file.error()));
    archive_ = std::move(*file);
    return {};
  }
  int fd() const { return archive_.fd(); }

  // Closes the archive, adds the inventory's bytes and c's record, and moves the folder into
  // place.
  base::Status Finish(std::string_view inventory, const Component& c) {
    // The archive is closed before the record files are written and the folder is renamed.
    if (auto s = archive_.Close(); !s) return s;
    if (auto s = writeAtomic(root_, folder_ + "/manifest.json", inventory); !s) return s;
    if (auto s = writeAtomic(root_, folder_ + "/descriptor.json", Encode(c)); !s) return s;
    // The rename commits the component. Keep runs only after it succeeds, so a failure at any
    // earlier step leaves removal_ to delete the pending folder.
    if (auto s = root_.Rename(folder_, componentFolder(c.digest)); !s) return s;
    removal_.Keep();
    return {};
  }

 private:
  // Held by reference, so the Root must outlive this object.
  const platform::Root& root_;
  std::string folder_;
  Removal removal_;
  platform::File archive_;
};

// The entries of every component of `recipe`, in one ascending name order; names that differ
// only in letter case are refused.
base::Result<std::vector<File>> ExportList(const platform::Root& root, const Recipe& recipe) {
  std::vector<File> list;
  // Holds lowercase names, so "Lib/a" in one component and "lib/A" in another conflict even though
  // they differ as written.
  std::unordered_set<std::string> taken;
  for (const Component& c : recipe.components) {
    auto inventory = component(root, c);
    if (!inventory) return std::unexpected(std::move(inventory.error()));
    for (File& f : inventory->files) {
      if (!taken.insert(base::ToLowerUnicode(f.name)).second) {
        return base::Fail(base::Code::kConflict, kErrDuplicateExport);
      }
      list.push_back(std::move(f));
    }
  }
  // Sorted by name across all components, not grouped per component.
  std::ranges::sort(list, {}, &File::name);
  return list;
}

// Copies the blob of `f` into the current member of `tar`, proving its size and digest: one byte
// past the recorded size is read, and hashed but not written, so growth shows as a mismatch.
base::Status ExportMember(const base::Context& ctx, const platform::Root& root,
                          archive::TarWriter& tar, const File& f) {
  auto blob = regular(root, blobName(f.sha256, f.executable), f.bytes);
  if (!blob) return std::unexpected(std::move(blob.error()));
  if (auto s = tar.WriteHeader({f.name, "", archive::kTypeRegular, ModeOf(f.executable), f.bytes});
      !s) {
    return s;
  }
  base::Sha256Hasher hasher;
  const base::WriteFunc member = tar.Content();
  auto left = static_cast<uint64_t>(f.bytes);
  // Writes at most `left` bytes into the member but reports all `n` as consumed. The extra byte
  // read past the recorded size is therefore hashed and counted without enlarging the tar member
  // beyond its header. Example: f.bytes = 10 and a blob that grew to 11 bytes gives copied = 11,
  // which mismatches.
  const base::WriteFunc capped = [&](const char* p, size_t n) -> base::Result<size_t> {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, left));
    left -= take;
    if (take > 0) {
      if (auto w = member(p, take); !w) return w;
    }
    return n;
  };
  auto copied = copyContext(
      ctx, hashingWriter(capped, hasher),
      base::LimitReader(platform::FileReader(blob->fd()), static_cast<uint64_t>(f.bytes) + 1));
  base::Failures result;
  if (!copied) {
    result.Add(std::unexpected(std::move(copied.error())));
  } else if (*copied != f.bytes || hasher.FinishHex() != f.sha256) {
    result.Add(std::unexpected(mismatch(f.name)));
  }
  // The blob is closed whether or not the copy succeeded.
  result.Add(blob->Close());
  return std::move(result).Result();
}

}  // namespace

base::Status Store::ExportLegacyPayload(const base::Context& ctx, const Recipe& recipe,
                                        const std::string& path) const {
  // The recipe is validated before the output file is created.
  if (auto s = recipe.Validate(); !s) return s;
  return writeNewArchive(path, [&](archive::TarWriter& tar) {
    return locked(ctx, [&](const platform::Root& root) -> base::Status {
      auto list = ExportList(root, recipe);
      if (!list) return std::unexpected(std::move(list.error()));
      for (const File& f : *list) {
        if (auto s = ExportMember(ctx, root, tar, f); !s) return s;
      }
      return {};
    });
  });
}

base::Status writeNewArchive(const std::string& path,
                             const std::function<base::Status(archive::TarWriter& tar)>& body) {
  // O_EXCL never reuses an existing file, and O_NOFOLLOW refuses a symlink at `path`.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::FailSys("create " + path, errno);
  platform::File file(fd);
  archive::GzipOptions options;
  options.level = kArchiveLevel;
  archive::GzipWriter gz(platform::FileWriter(fd), options);
  archive::TarWriter tar(gz.Stream());
  base::Failures result;
  // tar, gzip, sync and close all run even after `body` fails, so every failure is collected and
  // the descriptor is always closed.
  result.Add(body(tar));
  result.Add(tar.Close());
  result.Add(gz.Close());
  result.Add(platform::SyncFd(fd));
  result.Add(file.Close());
  auto done = std::move(result).Result();
  // Only a file created by this call is unlinked, because O_EXCL guaranteed it was new.
  if (!done) (void)::unlink(path.c_str());
  return done;
}

// Example: expandedBytes 1000 with 3 files gives 1000 + 5 × 4096 = 21480, plus kInventoryBound.
uint64_t expandedBound(const Component& c) {
  return static_cast<uint64_t>(c.expandedBytes) +
         (static_cast<uint64_t>(c.files) + 2) * kMemberAllowance + kInventoryBound;
}

base::Status writeArchive(const base::Context& ctx, const platform::Root& root, int64_t format,
                          std::string_view group, std::span<const File> files,
                          const base::WriteFunc& dst) {
  archive::GzipOptions options;
  options.level = kArchiveLevel;
  archive::GzipWriter gz(dst, options);
  archive::TarWriter tar(gz.Stream());
  // The inventory is encoded once, and its encoded length becomes the size in its header.
  const std::string inventory = Encode(
      ComponentManifest{format, std::string(group), std::vector<File>(files.begin(), files.end())});
  if (auto s = tar.WriteHeader({kInventoryMember, "", archive::kTypeRegular, kFileMode,
                                static_cast<int64_t>(inventory.size())});
      !s) {
    return s;
  }
  if (auto w = tar.Write(inventory.data(), inventory.size()); !w) {
    return std::unexpected(std::move(w.error()));
  }
  // The one content writer is reused for each member after that member's header is written.
  const base::WriteFunc member = tar.Content();
  for (const File& f : files) {
    auto blob = regular(root, blobName(f.sha256, f.executable), f.bytes);
    if (!blob) return std::unexpected(std::move(blob.error()));
    if (auto s = tar.WriteHeader({std::string(kPayloadPrefix) + f.name, "", archive::kTypeRegular,
                                  ModeOf(f.executable), f.bytes});
        !s) {
      return s;
    }
    if (auto copied = copyContext(ctx, member, platform::FileReader(blob->fd())); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
  }
  // The tar end is written before gzip closes, so the end blocks are inside the compressed stream.
  if (auto s = tar.Close(); !s) return s;
  return gz.Close();
}

base::Status publishArchive(const base::Context& ctx, const platform::Root& root, int64_t format,
                            std::string_view group, std::span<const File> files, Component& c) {
  PendingComponent pending(root);
  if (auto s = pending.Open(); !s) return s;
  const int fd = pending.fd();
  auto done = writeArchive(ctx, root, format, group, files, platform::FileWriter(fd));
  // Each step runs only if the previous one succeeded. Syncing before rewinding means the digest
  // is read back from bytes that are already flushed.
  if (done) done = platform::SyncFd(fd);
  if (done) done = Rewind(fd);
  if (done) {
    // The digest and size come from rereading the file rather than from what was written.
    auto digest = checksum(ctx, platform::FileReader(fd));
    if (!digest) return std::unexpected(std::move(digest.error()));
    c.archiveSha256 = std::move(digest->sha256);
    c.bytes = digest->bytes;
  }
  // On failure, `pending` goes out of scope without Keep and its folder is removed.
  if (!done) return done;
  // Encodes the same inventory from the same inputs that writeArchive put into the archive.
  return pending.Finish(Encode(ComponentManifest{format, std::string(group),
                                                 std::vector<File>(files.begin(), files.end())}),
                        c);
}

base::Status Store::Receive(const base::Context& ctx, const Recipe& recipe, const Component& c,
                            const base::ReadFunc& src) const {
  if (auto s = recipe.Validate(); !s) return s;
  // c must equal one of the recipe's components; one that merely shares a digest does not qualify.
  if (std::find(recipe.components.begin(), recipe.components.end(), c) == recipe.components.end()) {
    return Refuse(kErrNotSigned);
  }
  return locked(ctx, [&](const platform::Root& root) -> base::Status {
    // The recipe is recorded before the component is looked at, including when the component is
    // already stored.
    if (auto s = remember(root, recipe); !s) return s;
    auto stored = component(root, c);
    // An already stored component only has its blobs verified; `src` is not read.
    if (stored) return verifyBlobs(ctx, root, stored->files);
    // Any lookup failure other than not-existing aborts instead of receiving again.
    if (!notExist(stored.error())) return std::unexpected(std::move(stored.error()));

    PendingComponent pending(root);
    if (auto s = pending.Open(); !s) return s;
    const int fd = pending.fd();

    // Size and digest are proved before anything is decompressed.
    base::Sha256Hasher hasher;
    auto copied = copyContext(ctx, hashingWriter(platform::FileWriter(fd), hasher),
                              base::LimitReader(src, static_cast<uint64_t>(c.bytes) + 1));
    if (!copied) return std::unexpected(std::move(copied.error()));
    if (*copied != c.bytes || hasher.FinishHex() != c.archiveSha256) {
      return Refuse(kErrDownloadMismatch);
    }
    // The downloaded archive is flushed before unpacking reads it back.
    if (auto s = platform::SyncFd(fd); !s) return s;
    BlobBatch blobs(ctx, root);
    auto inventory_bytes = Unpack(ctx, fd, c, blobs);
    // The blobs proved so far are kept whatever else fails.
    auto flushed = blobs.Commit();
    if (!inventory_bytes) return std::unexpected(std::move(inventory_bytes.error()));
    if (!flushed) return flushed;
    return pending.Finish(*inventory_bytes, c);
  });
}

base::Result<StagedArchive> Store::StageArchive(const base::Context& ctx, const Component& c,
                                                const base::ReadFunc& src) const {
  // The store root is opened without taking the lock, so staging can run alongside other work.
  auto root = platform::Root::Open(Root);
  if (!root) return std::unexpected(std::move(root.error()));
  StagedArchive staged{c, PendingName()};
  auto file = root->OpenFile(staged.name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  // Deletes the staged file on every early return until Keep is called.
  Removal removal(*root, staged.name);
  base::Sha256Hasher hasher;
  auto copied = copyContext(ctx, hashingWriter(platform::FileWriter(file->fd()), hasher),
                            base::LimitReader(src, static_cast<uint64_t>(c.bytes) + 1));
  // The file is closed before the results are checked. A close failure is reported only after the
  // size and digest checks pass.
  auto closed = file->Close();
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied != c.bytes || hasher.FinishHex() != c.archiveSha256) {
    return Refuse(kErrDownloadMismatch);
  }
  if (!closed) return std::unexpected(std::move(closed.error()));
  removal.Keep();
  return staged;
}

// Failures are ignored. Archives already moved into component folders are no longer at s.name, so
// removing them has no effect on the store.
void Store::DropStaged(std::span<const StagedArchive> staged) const {
  auto root = platform::Root::Open(Root);
  if (!root) return;
  for (const StagedArchive& s : staged) (void)root->Remove(s.name);
}

base::Status Store::ReceiveStaged(const base::Context& ctx, const Recipe& recipe,
                                  std::span<const StagedArchive> staged) const {
  // The result is computed first so DropStaged runs on every path, success or failure.
  auto result = [&]() -> base::Status {
    if (auto s = recipe.Validate(); !s) return s;
    for (const StagedArchive& s : staged) {
      // Every staged component is checked against the signed recipe before the lock is taken.
      if (std::find(recipe.components.begin(), recipe.components.end(), s.component) ==
          recipe.components.end()) {
        return Refuse(kErrNotSigned);
      }
    }
    return locked(ctx, [&](const platform::Root& root) -> base::Status {
      if (auto s = remember(root, recipe); !s) return s;
      // Component folders built in "pending", each removed unless it was moved into place.
      struct Ready {
        std::string folder, digest;
        std::unique_ptr<Removal> removal;
      };
      std::vector<Ready> ready;
      // Keeps only the first failure; later components are still tried, and their failures are
      // dropped.
      base::Status first;
      BlobBatch blobs(ctx, root);
      for (const StagedArchive& s : staged) {
        const Component& c = s.component;
        // Cancellation is checked between components and stops the loop. Components already in
        // `ready` are still committed.
        if (auto err = ctx.Err()) {
          first = std::unexpected(*err);
          break;
        }
        auto done = [&]() -> base::Status {
          auto stored = component(root, c);
          if (stored) return verifyBlobs(ctx, root, stored->files);
          if (!notExist(stored.error())) return std::unexpected(std::move(stored.error()));
          // A digest staged twice in one batch is unpacked only once.
          if (std::any_of(ready.begin(), ready.end(),
                          [&](const Ready& r) { return r.digest == c.digest; })) {
            return {};
          }
          auto file = root.OpenFile(s.name, O_RDONLY);
          if (!file) return std::unexpected(std::move(file.error()));
          Ready r{PendingName(), c.digest, nullptr};
          if (auto m = root.Mkdir(r.folder, 0700); !m) return m;
          // Created right after Mkdir, so any later failure removes the new folder together with
          // whatever was written into it.
          r.removal = std::make_unique<Removal>(root, r.folder, true);
          auto inventory = Unpack(ctx, file->fd(), c, blobs);
          (void)file->Close();
          if (!inventory) return std::unexpected(std::move(inventory.error()));
          // The record files are left unflushed; the single Commit below covers them.
          if (auto w = WriteNew(root, r.folder + "/manifest.json", *inventory); !w) return w;
          if (auto w = WriteNew(root, r.folder + "/descriptor.json", Encode(c)); !w) return w;
          // The staged file is renamed into the folder rather than copied.
          if (auto m = root.Rename(s.name, r.folder + "/" + std::string(kArchiveFile)); !m) {
            return m;
          }
          ready.push_back(std::move(r));
          return {};
        }();
        if (!done && first) first = std::move(done);
      }
      // One flush for everything written, then blobs and folders move into place; components
      // proved before a failure are kept.
      auto committed = blobs.Commit([&]() -> base::Status {
        base::Failures moved;
        for (Ready& r : ready) {
          // Each folder is renamed on its own. A failed rename keeps that folder's removal active,
          // so the folder is deleted, and every failure is collected.
          auto m = root.Rename(r.folder, componentFolder(r.digest));
          if (m) r.removal->Keep();
          moved.Add(m);
        }
        return std::move(moved).Result();
      });
      // A failure from the unpacking loop takes precedence over the commit result.
      if (!first) return first;
      return committed;
    });
  }();
  DropStaged(staged);
  return result;
}

}  // namespace compilerstore
