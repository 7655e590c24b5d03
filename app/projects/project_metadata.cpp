// The operations on a local project as a whole, as sub-paths of the project
// (ProjectRoutes::projectMetadataRoute): the archive export here, the compiler change and save-as
// in project_toolchain.cpp and project_copy.cpp.
#include <functional>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/projects/history_transfer.h"
#include "app/projects/project_route.h"
#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_reply.h"
#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/json/member.h"
#include "core/projecthistory/portable.h"

namespace app {

namespace {

constexpr int kExportLevel = 6;
constexpr int64_t kExportMode = 0600;

// Writes the archive members of one export.
class ExportWriter {
 public:
  explicit ExportWriter(http::ResponseWriter& w)
      : gzip_(
            [&w](const char* p, size_t n) -> base::Result<size_t> {
              if (auto s = w.Write(std::string_view(p, n)); !s) return std::unexpected(s.error());
              return n;
            },
            archive::GzipOptions{.level = kExportLevel, .mtime = 0, .name = ""}),
        tar_(gzip_.Stream()) {}

  base::Status Put(const std::string& name, std::string_view content) {
    archive::TarHeader h{.name = name,
                         .linkname = "",
                         .type = archive::kTypeRegular,
                         .mode = kExportMode,
                         .size = static_cast<int64_t>(content.size())};
    if (auto s = tar_.WriteHeader(h); !s) return s;
    auto n = tar_.Write(content.data(), content.size());
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
  }
  base::Status Close() {
    if (auto s = tar_.Close(); !s) return s;
    return gzip_.Close();
  }

 private:
  archive::GzipWriter gzip_;
  archive::TarWriter tar_;
};

// One file member: its name, and its record in the history export or nullptr for a file of the
// snapshot.
struct FileMember {
  std::string name;
  const fileRecord* history = nullptr;
};

// The file members in their order, each name once, the first time (the metadata documents,
// `taken`, are in already).
base::Result<std::vector<FileMember>> FileMembers(const projectSnapshot& s,
                                                  const std::optional<projectHistoryTransfer>& t,
                                                  std::set<std::string> taken) {
  auto catalog = mediaCatalog(s);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  std::vector<FileMember> out;
  auto add = [&](std::string name, const fileRecord* history) {
    if (taken.insert(name).second) out.push_back({std::move(name), history});
  };
  for (const json::Value& record : catalog->Arr()) {
    for (std::string_view key : {"filename", "thumbnailFilename"}) {
      add("media/" + std::string(json::TextMember(record, key)), nullptr);
    }
  }
  for (const fileRecord& f : s.Files) {
    if (f.Name.starts_with("history/") && !projecthistory::IsPortableFile(f.Name)) {
      add(f.Name, nullptr);
    }
  }
  if (t) {
    for (const fileRecord& f : t->Files) add(f.Name, &f);
  }
  return out;
}

// The archive's members in their order. The Connector is asked for one file at a time, the next
// while the one before is compressed, so both take turns on different cores.
base::Status WriteExport(projectRequest& q, std::string_view id, const projectSnapshot& s,
                         std::optional<projectHistoryTransfer>& history) {
  const base::Context& ctx = q.r.context;
  ExportWriter out(q.w);
  std::set<std::string> taken;
  for (std::string_view name : {kProjectDocument, kToolchainLockDocument, kMediaCatalogDocument}) {
    auto it = s.Metadata.find(std::string(name));
    if (it == s.Metadata.end() || !it->second) continue;
    taken.emplace(name);
    if (auto put = out.Put(std::string(name), *it->second); !put) return put;
  }
  auto files = FileMembers(s, history, std::move(taken));
  if (!files) return std::unexpected(std::move(files.error()));
  auto fetch = [&](const FileMember& f) -> base::Result<std::string> {
    if (f.history) return history->read(ctx, f.name, f.history->Bytes, f.history->SHA256);
    return q.source.file(ctx, id, f.name, s);
  };
  std::future<base::Result<std::string>> next;
  if (!files->empty()) next = std::async(std::launch::async, fetch, std::cref(files->front()));
  for (size_t i = 0; i < files->size(); ++i) {
    auto content = next.get();
    if (!content) return std::unexpected(std::move(content.error()));
    if (i + 1 < files->size()) {
      next = std::async(std::launch::async, fetch, std::cref((*files)[i + 1]));
    }
    // A failure here waits for the fetch under way: the future's end joins it.
    if (auto put = out.Put((*files)[i].name, *content); !put) return put;
  }
  return out.Close();
}

}  // namespace

bool ProjectRoutes::projectMetadataRoute(projectRequest& q, std::string_view id,
                                         std::span<const std::string_view> segments) {
  if (segments.size() != 2) return false;
  const std::string_view sub = segments[1];
  if (sub != "export" && sub != "toolchain" && sub != "save-as") return false;
  auto read = q.ReadProject(id);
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
    RefuseMethod(q.w);
  }
  return true;
}

void ProjectRoutes::exportProject(projectRequest& q, std::string_view id,
                                  const projectSnapshot& s) {
  auto history = q.source.exportHistory(q.r.context, id, s);
  if (!history) return q.Fail(history.error());
  historyTransferRelease release(*history);
  q.w.header().Set("Content-Type", "application/gzip");
  q.w.header().Set("Content-Disposition",
                   "attachment; filename=\"vorn-project-" + std::string(id) + ".tar.gz\"");
  q.w.WriteHeader(200);
  // Once the status is out, a failure can only cut the response short.
  if (!WriteExport(q, id, s, *history)) q.w.Abort();
}

}  // namespace app
