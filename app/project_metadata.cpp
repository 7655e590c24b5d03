// The operations on a local project as a whole, as sub-paths of the project
// (App::projectMetadataRoute): the archive export here, the compiler change and save-as in
// project_toolchain.cpp and project_copy.cpp.
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/history_transfer.h"
#include "app/media_catalog.h"
#include "app/project_reply.h"
#include "app/project_route.h"
#include "app/reply.h"
#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/json/member.h"
#include "core/projecthistory/portable.h"

namespace app {

namespace {

// Compression level passed to the gzip writer for every export.
constexpr int kExportLevel = 6;
// Every member gets this mode, whatever the mode of its source.
constexpr int64_t kExportMode = 0600;

// Writes the archive members of one export; each name goes in once, the first time.
class ExportWriter {
 public:
  // The gzip sink writes each compressed piece straight into the response, so the archive streams
  // out while it is built. mtime 0 and an empty name keep time and file name out of the gzip
  // header.
  explicit ExportWriter(http::ResponseWriter& w)
      : gzip_(
            [&w](const char* p, size_t n) -> base::Result<size_t> {
              if (auto s = w.Write(std::string_view(p, n)); !s) return std::unexpected(s.error());
              return n;
            },
            archive::GzipOptions{.level = kExportLevel, .mtime = 0, .name = ""}),
        tar_(gzip_.Stream()) {}

  // True when `name` is not in the archive yet.
  bool Wants(const std::string& name) const { return !written_.contains(name); }
  base::Status Put(const std::string& name, std::string_view content) {
    // A repeated name returns success without writing, so the first content wins; two catalog
    // records sharing a thumbnail give one member.
    if (!written_.insert(name).second) return {};
    archive::TarHeader h{.name = name,
                         .linkname = "",
                         .type = archive::kTypeRegular,
                         .mode = kExportMode,
                         .size = static_cast<int64_t>(content.size())};
    // The header's size is the content length, so the tar writer expects exactly that many bytes
    // to follow.
    if (auto s = tar_.WriteHeader(h); !s) return s;
    auto n = tar_.Write(content.data(), content.size());
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
  }
  // Tar closes first so its end-of-archive blocks pass through gzip before the gzip trailer is
  // written.
  base::Status Close() {
    if (auto s = tar_.Close(); !s) return s;
    return gzip_.Close();
  }

 private:
  archive::GzipWriter gzip_;
  archive::TarWriter tar_;
  std::set<std::string> written_;
};

// The archive's members in their order, read from the Connector one file at a time.
base::Status WriteExport(projectRequest& q, std::string_view id, const projectSnapshot& s,
                         std::optional<projectHistoryTransfer>& history) {
  const base::Context& ctx = q.r.context;
  ExportWriter out(q.w);
  // The three metadata documents come first, in this order; a missing or null entry is skipped.
  for (std::string_view name : {kProjectDocument, kToolchainLockDocument, kMediaCatalogDocument}) {
    auto it = s.Metadata.find(std::string(name));
    if (it == s.Metadata.end() || !it->second) continue;
    if (auto put = out.Put(std::string(name), *it->second); !put) return put;
  }
  auto catalog = mediaCatalog(s);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  std::vector<std::string> files;
  // Each catalog record adds its image and its thumbnail under media/; media files the catalog
  // does not name are never exported.
  for (const json::Value& record : catalog->Arr()) {
    for (std::string_view key : {"filename", "thumbnailFilename"}) {
      files.push_back("media/" + std::string(json::TextMember(record, key)));
    }
  }
  for (const fileRecord& f : s.Files) {
    // Snapshot history files go in except portable ones, which come only from the history transfer
    // below.
    if (f.Name.starts_with("history/") && !projecthistory::IsPortableFile(f.Name)) {
      files.push_back(f.Name);
    }
  }
  for (const std::string& name : files) {
    // Checking Wants before the fetch spares a Connector read for a name already written.
    if (!out.Wants(name)) continue;
    auto content = q.source.file(ctx, id, name, s);
    if (!content) return std::unexpected(std::move(content.error()));
    if (auto put = out.Put(name, *content); !put) return put;
  }
  if (history) {
    for (const fileRecord& f : history->Files) {
      if (!out.Wants(f.Name)) continue;
      // Each history file is read with the size and hash listed for it.
      auto content = history->read(ctx, f.Name, f.Bytes, f.SHA256);
      if (!content) return std::unexpected(std::move(content.error()));
      if (auto put = out.Put(f.Name, *content); !put) return put;
    }
  }
  return out.Close();
}

}  // namespace

bool App::projectMetadataRoute(projectRequest& q, std::string_view id,
                               std::span<const std::string_view> segments) {
  // Only paths of exactly two segments, the identifier and one sub-path, are handled here; others
  // are left to other routes.
  if (segments.size() != 2) return false;
  const std::string_view sub = segments[1];
  if (sub != "export" && sub != "toolchain" && sub != "save-as") return false;
  auto read = q.ReadProject(id);
  // A failed read still counts as handled, so no other route answers this path.
  if (!read) return true;
  const auto& [s, stored] = *read;
  const std::string_view method = q.r.method;
  if (method == "GET" && sub == "export") {
    exportProject(q, id, s);
  } else if (method == "POST" && sub == "toolchain") {
    changeProjectCompiler(q, id, s, stored);
  } else if (method == "POST" && sub == "save-as") {
    saveProjectAs(q, id, s, stored);
  } else {
    // A known sub-path with the wrong method gets the method refusal, not a fall-through.
    RefuseMethod(q.w);
  }
  return true;
}

void App::exportProject(projectRequest& q, std::string_view id, const projectSnapshot& s) {
  // The history export is taken before any header goes out, so its failure can still get an
  // ordinary error answer.
  auto history = q.source.exportHistory(q.r.context, id, s);
  if (!history) return q.Fail(history.error());
  // The release object lives until the function returns, after the archive is finished or cut
  // short.
  historyTransferRelease release(*history);
  q.w.header().Set("Content-Type", "application/gzip");
  q.w.header().Set("Content-Disposition",
                   "attachment; filename=\"vorn-project-" + std::string(id) + ".tar.gz\"");
  q.w.WriteHeader(200);
  // Once the status is out, a failure can only cut the response short.
  if (!WriteExport(q, id, s, *history)) q.w.Abort();
}

}  // namespace app
