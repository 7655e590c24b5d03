// The compiled editor's files, with the editor's own client-side routes falling back to
// index.html.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/base/text.h"
#include "core/http/static.h"

namespace app {
namespace {

// A relative slash-separated path of visible entries: no empty, "." or ".." element, no element
// starting with ".", no backslash, valid UTF-8.
bool ValidEditorPath(std::string_view name) {
  if (name.find('\\') != std::string_view::npos || !base::ValidUTF8(name)) return false;
  while (true) {
    size_t slash = name.find('/');
    std::string_view elem = name.substr(0, slash);
    if (elem.empty() || elem.front() == '.') return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

std::chrono::system_clock::time_point ModTime(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

void App::serveEditor(http::ResponseWriter& w, http::Request& r) {
  if (!ui_ || (r.method != "GET" && r.method != "HEAD")) return http::NotFound(w);
  std::string_view name = r.path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = kEditorIndex;
  if (!ValidEditorPath(name)) return http::NotFound(w);

  // O_NONBLOCK: a FIFO planted in the folder must not hang the request at open.
  auto file = ui_->OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file && file.error().sys == ENOENT) {
    // A missing name without an extension is one of the editor's own routes.
    std::string_view last = name.substr(name.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) {
      name = kEditorIndex;
      file = ui_->OpenFile(name, O_RDONLY | O_NONBLOCK);
    }
  }
  if (!file) return http::NotFound(w);
  struct stat st;
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return http::NotFound(w);
  http::ServeContent(w, r, name, ModTime(st), file->fd(), static_cast<int64_t>(st.st_size));
}

}  // namespace app
