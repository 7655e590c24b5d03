/*
 * Gives each fuzz run a private folder tree. The first call to Root makes one temporary folder
 * with mkdtemp and registers its removal at exit. FreshFolder empties and recreates a named
 * sub-folder inside it. WriteFile creates a file only when none exists at that path.
 */
#include "fuzz/support/scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzzsupport {

namespace {

// Heap-allocated and not freed, so it is still valid when the atexit handler runs.
std::string* g_root = nullptr;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(*g_root, ec);
}

const std::string& Root() {
  if (g_root == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vo-fuzz-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then holds the path of the
    // folder it made.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz scratch folder");
      std::abort();
    }
    g_root = new std::string(pattern);
    std::atexit(RemoveRoot);
  }
  return *g_root;
}

}  // namespace

std::string FreshFolder(std::string_view name) {
  std::string path = Root() + "/" + std::string(name);
  std::error_code ec;
  // A removal error is ignored; create_directory below still fails if anything is left.
  std::filesystem::remove_all(path, ec);
  if (!std::filesystem::create_directory(path, ec)) {
    std::fprintf(stderr, "fuzz scratch folder %s: %s\n", path.c_str(), ec.message().c_str());
    std::abort();
  }
  return path;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  // O_EXCL makes the open fail on an existing path, so no file is overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure, and the descriptor is closed either way.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace fuzzsupport
