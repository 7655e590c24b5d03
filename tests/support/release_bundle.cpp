/*
 * Writes release archives with libarchive and release folders on disk. BundleEntries puts
 * InventoryJSON first, followed by each file with an executable or plain mode, and WriteZip writes
 * the resulting entries. WriteBundle lays the same files and inventory out in a folder.
 * AssembleDesktopRelease fills such a folder with built programs stripped of debug data.
 */
#include "tests/support/release_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/hash.h"
#include "tests/support/tempdir.h"

namespace testsupport {

bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  // `ok` carries the first failure: the loop stops there, but the archive is still closed and
  // freed.
  struct archive* a = archive_write_new();
  bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const ZipEntry& e : entries) {
    if (!ok) break;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // A link entry is written as a symlink with permission 0777 and size 0; its content and mode
    // are ignored.
    if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_mode(entry, e.mode);
      // Only regular files get a size; a folder with mode 0040755 gets 0.
      archive_entry_set_size(entry, (e.mode & AE_IFMT) == AE_IFREG ? e.content.size() : 0);
    }
    ok = archive_write_header(a, entry) == ARCHIVE_OK;
    // Data is written only for non-empty regular files, and a short write counts as a failure.
    if (ok && e.link.empty() && (e.mode & AE_IFMT) == AE_IFREG && !e.content.empty()) {
      ok = archive_write_data(a, e.content.data(), e.content.size()) ==
           static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  // The close runs before `ok` is tested, so the archive is always finalized; the result is false
  // if either step failed.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

std::string InventoryJSON(const std::string& component, const std::string& version,
                          const std::map<std::string, BundleFile>& files) {
  // std::map iterates in path order, which makes the text deterministic. File "a" holding "x"
  // gives "a":{"sha256":"<hex>","bytes":1}. Paths and names are not escaped.
  std::string out = "{\"formatVersion\":1,\"component\":\"" + component + "\",\"version\":\"" +
                    version + "\",\"files\":{";
  bool first = true;
  for (const auto& [path, f] : files) {
    if (!first) out += ",";
    first = false;
    out += "\"" + path + "\":{\"sha256\":\"" + base::Sha256Hex(f.content) +
           "\",\"bytes\":" + std::to_string(f.content.size()) + "}";
  }
  return out + "}}\n";
}

std::vector<ZipEntry> BundleEntries(const std::string& component, const std::string& version,
                                    const std::map<std::string, BundleFile>& files) {
  std::vector<ZipEntry> entries{
      {"release-inventory.json", InventoryJSON(component, version, files)}};
  for (const auto& [path, f] : files) {
    // 0100755 is a regular file with mode rwxr-xr-x and 0100644 one with rw-r--r--, following the
    // inventory entry.
    entries.push_back({path, f.content, f.executable ? 0100755u : 0100644u});
  }
  return entries;
}

void WriteBundle(const std::string& dir, const std::string& component, const std::string& version,
                 const std::map<std::string, BundleFile>& files) {
  namespace fs = std::filesystem;
  for (const auto& [path, f] : files) {
    fs::path p = fs::path(dir) / path;
    // Creates the intermediate folders of paths such as "ui/index.html".
    fs::create_directories(p.parent_path());
    // On disk the permissions are 0700 or 0600, stricter than the ones stored in the zip.
    std::ofstream(p, std::ios::binary) << f.content;
    ::chmod(p.c_str(), f.executable ? 0700 : 0600);
  }
  // The inventory is written after the files and does not list itself.
  std::ofstream(fs::path(dir) / "release-inventory.json", std::ios::binary)
      << InventoryJSON(component, version, files);
}

}  // namespace testsupport

namespace testsupport {

namespace {

// A program's bytes without its line tables: sanitizer builds of the server outgrow the size an
// installed release may give one file, and an installed release carries no debug data anyway.
std::string ReleaseProgram(const std::string& dir, const std::string& program) {
  // The stripped copy is written inside `dir` and removed once read.
  const std::string stripped = dir + "/.stripped";
  // Both paths are wrapped in single quotes for the shell.
  const std::string command = "strip --strip-debug -o '" + stripped + "' '" + program + "'";
  // If strip fails, or is not installed, the unstripped bytes are used.
  if (std::system(command.c_str()) != 0) return ReadWholeFile(program);
  std::string bytes = ReadWholeFile(stripped);
  std::filesystem::remove(stripped);
  return bytes;
}

}  // namespace

void AssembleDesktopRelease(const std::string& dir, const std::string& desktop_program,
                            const std::string& server_program, const std::string& version) {
  // Both programs are marked executable under their release names, which carry no ".exe".
  WriteBundle(dir, "ostrel", version,
              {{"vorn-ostrel-desktop", {ReleaseProgram(dir, desktop_program), true}},
               {"vorn-ostrel", {ReleaseProgram(dir, server_program), true}},
               {"ui/index.html", {"<html></html>", false}}});
}

}  // namespace testsupport
