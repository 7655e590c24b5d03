// Project archives for the application's tests and benchmarks: members written by our own tar and
// gzip writers, with whatever names, types and tails a test needs, and a valid project to put in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/new_project.h"
#include "app/testing/compilers.h"
#include "app/testing/json_text.h"
#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/projecthistory/portable_testing.h"
#include "tests/support/tempdir.h"

namespace app::testing {

struct ArchiveMember {
  std::string name;
  std::string content;
  char type = archive::kTypeRegular;
};

// The tar stream of `members` followed by `tail` (after the end blocks).
inline std::string TarOf(const std::vector<ArchiveMember>& members, const std::string& tail = "") {
  std::string out;
  archive::TarWriter tar([&out](const char* p, size_t n) -> base::Result<size_t> {
    out.append(p, n);
    return n;
  });
  for (const ArchiveMember& m : members) {
    const bool content = m.type == archive::kTypeRegular;
    archive::TarHeader h{.name = m.name,
                         .linkname = m.type == archive::kTypeSymlink ? "../outside" : "",
                         .type = m.type,
                         .mode = 0600,
                         .size = content ? static_cast<int64_t>(m.content.size()) : 0};
    EXPECT_TRUE(tar.WriteHeader(h).has_value()) << m.name;
    if (content) {
      EXPECT_TRUE(tar.Write(m.content.data(), m.content.size()).has_value());
    }
  }
  EXPECT_TRUE(tar.Close().has_value());
  return out + tail;
}

// The gzip member of `tar`.
inline std::string GzipOf(const std::string& tar) {
  auto z = archive::Gzip(tar, 1);
  EXPECT_TRUE(z.has_value());
  return z ? *z : "";
}

inline std::string ArchiveOf(const std::vector<ArchiveMember>& members) {
  return GzipOf(TarOf(members));
}

// A new project's document and compiler lock as compact JSON texts.
struct ProjectTexts {
  std::string id, document, lock;
};
inline ProjectTexts NewProjectTexts(std::string name = "Linea 1") {
  json::Value body = json::Value::NewObject();
  body.Obj().Set("name", json::Value::String(name));
  json::Value entries = json::Value::NewArray();
  entries.Arr().push_back(Compiler());
  const std::string hosts[] = {"linux-amd64"};
  auto records = newProject(body, entries, hosts);
  EXPECT_TRUE(records.has_value());
  if (!records) return {};
  auto document = jsonBytes(records->Project);
  auto lock = jsonBytes(records->Lock);
  return {std::string(records->Project.Find("id")->Str()), document.value_or(""),
          lock.value_or("")};
}

// The portable history of one revision of project `id` holding `document`, as archive members.
inline std::vector<ArchiveMember> HistoryOf(const std::string& id, const std::string& document) {
  testsupport::TempDir dir;
  auto store = projecthistory::open(dir.path(), id, true);
  EXPECT_TRUE(store.has_value());
  if (!store) return {};
  auto published = (*store)->prepare(Parse(document), std::nullopt, "", "", "", "save");
  EXPECT_TRUE(published.has_value());
  std::vector<ArchiveMember> out;
  if (published) {
    for (auto& [name, bytes] :
         projecthistory::portabletest::ExportPortable(**store, published->entry.id)) {
      out.push_back({name, bytes});
    }
  }
  EXPECT_TRUE((*store)->Close().has_value());
  return out;
}

}  // namespace app::testing
