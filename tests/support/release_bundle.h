// Release archives for tests: zip files written with libarchive (plain files, folders, links),
// and installed-release folders with their release-inventory.json.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
  ZipEntry(std::string n, std::string c, unsigned m = 0100644, std::string l = {})
      : name(std::move(n)), content(std::move(c)), mode(m), link(std::move(l)) {}
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // file type and permission bits; 0040755 a folder
  std::string link;         // a symbolic link to this target when not empty
};

// Writes the zip archive `path` with `entries` in order (deflated); false on failure.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// One file of a release: content and whether it is a program.
struct BundleFile {
  std::string content;
  bool executable = false;
};

// The release-inventory.json of `files` (paths "/"-separated).
std::string InventoryJSON(const std::string& component, const std::string& version,
                          const std::map<std::string, BundleFile>& files);
// The zip entries of a release: its inventory first, then its files.
std::vector<ZipEntry> BundleEntries(const std::string& component, const std::string& version,
                                    const std::map<std::string, BundleFile>& files);
// Writes the files and their inventory below the existing folder `dir`.
void WriteBundle(const std::string& dir, const std::string& component, const std::string& version,
                 const std::map<std::string, BundleFile>& files);

}  // namespace testsupport

namespace testsupport {

// Assembles an installed desktop release in the existing folder `dir` from built programs: the
// desktop program, the server program (both under their release names), ui/index.html and the
// inventory of `version`.
void AssembleDesktopRelease(const std::string& dir, const std::string& desktop_program,
                            const std::string& server_program, const std::string& version);

}  // namespace testsupport
