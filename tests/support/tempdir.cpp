/*
 * Creates a uniquely named private folder on construction and deletes it recursively on
 * destruction. Join builds every path under it, and WriteFile and ReadFile both go through Join.
 */
#include "tests/support/tempdir.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so tmpl
  // holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give the owner access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that granting access never follows a link to a folder outside path_;
    // any error lands in ec and ends the walk.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // Errors are swallowed here too, so a folder that cannot be removed is left behind silently.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::WriteFile(std::string_view name, std::string_view content) const {
  std::ofstream f(Join(name), std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string TempDir::ReadFile(std::string_view name) const { return ReadWholeFile(Join(name)); }

}  // namespace testsupport
