#include "app/services/connector/connector_source.h"

#include <algorithm>

#include "app/services/api/convert.h"
#include "app/services/api/reply.h"
#include "core/archive/gzip.h"
#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/texts.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "core/rpc/message.h"
#include "core/taskprogress/store.h"

namespace app {

namespace {

// Bytes of a metadata text escaped at a time into the commit's compressor.
constexpr size_t kTablePiece = 64 << 10;

base::Error SnapshotError(std::string_view detail) {
  return base::Error{"Connector source snapshot: " + std::string(detail), 0, {}};
}

base::Result<fileRecord> DecodeFile(const json::Value& v) {
  fileRecord f;
  if (v.IsNull()) return f;
  if (!v.IsObject()) return std::unexpected(SnapshotError("file record is not an object"));
  base::Status st = readText(v, "name", f.Name);
  if (st) st = ReadInt(v, "bytes", f.Bytes);
  if (st) st = readText(v, "sha256", f.SHA256);
  if (!st) return std::unexpected(SnapshotError(st.error().message));
  return f;
}

// What the "metadata" member of a snapshot held: read beforehand, as texts, when the snapshot
// came as a reply's bytes.
struct MetadataRead {
  bool not_object = false;           // a member neither null nor an object
  std::optional<std::string> other;  // the key of an entry that is neither text nor null
  ProjectMetadata texts;
};

// decodeProjectSnapshot of `reply`, with its metadata `read` beforehand when given.
base::Result<projectSnapshot> DecodeSnapshot(const json::Value& reply, MetadataRead* read) {
  projectSnapshot s;
  if (reply.IsNull()) return s;
  if (!reply.IsObject()) return std::unexpected(SnapshotError("not an object"));
  for (auto [name, field] : {std::pair{"path", &s.Path}, std::pair{"version", &s.Version},
                             std::pair{"historyBackend", &s.HistoryBackend}}) {
    if (auto st = readText(reply, name, *field); !st) {
      return std::unexpected(SnapshotError(st.error().message));
    }
  }
  // Documents stay the texts the agent sent: the project document is never decoded here.
  if (read != nullptr) {
    if (read->not_object) {
      return std::unexpected(SnapshotError("metadata is not an object"));
    }
    if (read->other) {
      return std::unexpected(
          SnapshotError("metadata " + *read->other + " is neither text nor null"));
    }
    s.Metadata = std::move(read->texts);
  } else if (const json::Value* m = json::MemberIgnoringCase(reply, "metadata");
             m && !m->IsNull()) {
    if (!m->IsObject()) return std::unexpected(SnapshotError("metadata is not an object"));
    for (const json::Member& entry : m->Obj()) {
      if (entry.value.IsNull()) {
        s.Metadata.emplace(entry.Key(), std::nullopt);
      } else if (entry.value.IsString()) {
        s.Metadata.emplace(entry.Key(), std::string(entry.value.Str()));
      } else {
        return std::unexpected(
            SnapshotError("metadata " + std::string(entry.Key()) + " is neither text nor null"));
      }
    }
  }
  if (const json::Value* files = json::MemberIgnoringCase(reply, "files");
      files && !files->IsNull()) {
    if (!files->IsArray()) return std::unexpected(SnapshotError("files is not a list"));
    s.Files.reserve(files->Arr().size());
    for (const json::Value& v : files->Arr()) {
      auto f = DecodeFile(v);
      if (!f) return std::unexpected(std::move(f.error()));
      s.Files.push_back(std::move(*f));
    }
  }
  return s;
}

}  // namespace

base::Status readProjectSnapshot(std::string_view result, bool in_place,
                                 std::optional<base::Result<projectSnapshot>>& out) {
  // The result stands below the message's root, its members one level further.
  const json::ParseOptions whole{.max_depth = rpc::kMemberDepth, .numbers_as_doubles = true};
  const size_t depth = rpc::kMemberDepth - 1;
  const size_t first = result.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || result[first] != '{') {
    auto v = json::Parse(result, whole);
    if (!v) return std::unexpected(std::move(v.error()));
    out = decodeProjectSnapshot(*v);
    return {};
  }
  // The members, and the texts of every metadata object among them, in one reading of the bytes.
  std::vector<json::TextsField> texts;
  auto members = json::UncheckedMembers(
      result, in_place, [](std::string_view key) { return base::EqualFoldASCII(key, "metadata"); },
      depth, texts);
  if (!members) return std::unexpected(std::move(members.error()));
  // The members as a tree holds them: the last of a repeated key, in key order; every one checked.
  struct Last {
    std::string_view raw;
    size_t member;
  };
  std::map<std::string, Last> last;
  for (size_t i = 0; i < members->size(); ++i) {
    const json::RawField& f = (*members)[i];
    auto [at, added] = last.try_emplace(f.key, Last{f.raw, i});
    if (added) continue;
    if (auto checked = json::Check(at->second.raw, depth); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    at->second = Last{f.raw, i};
  }
  // The metadata member that the reading of a tree takes: the last one so named in any case.
  const std::string* metadata = nullptr;
  for (const auto& [key, member] : last) {
    if (base::EqualFoldASCII(key, "metadata")) metadata = &key;
  }
  json::Value rest = json::Value::NewObject(last.size());
  MetadataRead read;
  for (const auto& [key, member] : last) {
    const std::string_view raw = member.raw;
    if (&key == metadata && raw.starts_with('{')) {
      // Read with the members, checked.
      auto it = std::ranges::find(texts, member.member, &json::TextsField::member);
      if (it == texts.end()) return base::Fail("invalid JSON: metadata not read");
      read.texts = std::move(it->texts);
      read.other = std::move(it->other);
      continue;
    }
    auto v = json::Parse(raw, json::ParseOptions{.max_depth = depth, .numbers_as_doubles = true});
    if (!v) return std::unexpected(std::move(v.error()));
    if (&key == metadata) {
      read.not_object = !v->IsNull();
    } else if (!base::EqualFoldASCII(key, "metadata")) {
      rest.Obj().Set(key, std::move(*v));
    }
  }
  out = DecodeSnapshot(rest, &read);
  return {};
}

bool snapshotFits(const ProjectMetadata& metadata, const std::vector<fileRecord>& files,
                  std::string_view written) {
  // The envelope, path, version and the members of each record, with room to spare.
  constexpr size_t kFrame = 64 << 10, kPerFile = 256;
  const auto total = [&](const auto& quoted) {
    size_t sum = kFrame;
    for (const auto& [name, text] : metadata) {
      sum += json::QuotedSize(name, json::kReply) + 1;
      if (!text) continue;
      sum += !written.empty() && name == written ? json::WrittenQuotedSize(*text, json::kReply)
                                                 : quoted(*text);
    }
    for (const fileRecord& f : files) sum += json::QuotedSize(f.Name, json::kReply) + kPerFile;
    return sum;
  };
  // Escaped, no byte takes more than six: texts that would fit even so are not measured byte by
  // byte.
  if (total([](std::string_view s) { return 2 + 6 * s.size(); }) <= rpc::kMaxMessageBytes) {
    return true;
  }
  return total([](std::string_view s) { return json::QuotedSize(s, json::kReply); }) <=
         rpc::kMaxMessageBytes;
}

base::Result<projectSnapshot> decodeProjectSnapshot(const json::Value& reply) {
  return DecodeSnapshot(reply, nullptr);
}

json::Value FileRecordJSON(const fileRecord& f) {
  json::Value v = json::Value::NewObject(3);
  v.Obj().Set("name", json::Value::String(f.Name));
  v.Obj().Set("bytes", json::Value::Int(f.Bytes));
  v.Obj().Set("sha256", json::Value::String(f.SHA256));
  return v;
}

base::Result<json::Value> connectorSource::call(const base::Context& ctx,
                                                std::string_view operation,
                                                const json::Value& payload) {
  return hub_->call(ctx, session_, operation, payload);
}

base::Result<json::Value> connectorSource::call(const base::Context& ctx,
                                                std::string_view operation,
                                                const json::WriteFunc& payload) {
  std::string room;
  return hub_->call(ctx, session_, operation, payload, room);
}

base::Result<json::Value> connectorSource::call(const base::Context& ctx,
                                                std::string_view operation, const json::Value& tree,
                                                std::span<const json::WrittenMember> records) {
  return hub_->call(ctx, session_, operation, tree, records);
}

base::Result<projectSnapshot> connectorSource::snapshot(const base::Context& ctx,
                                                        std::string_view operation,
                                                        const json::Value& payload) {
  // The snapshot is read from the reply's bytes as they come in: its documents, the whole project
  // among them, are unescaped once, straight into its texts.
  // The call returns only once its reader has: the reader fills what this frame keeps.
  std::optional<base::Result<projectSnapshot>> read;
  const rpc::ResultReader reader = [&read](std::string_view result) {
    return readProjectSnapshot(result, true, read);
  };
  auto reply = hub_->call(ctx, session_, operation, payload, &reader);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A reply without a result is one whose result is null.
  auto s = read ? std::move(*read) : decodeProjectSnapshot(*reply);
  if (!s) return s;
  auto project = s->Metadata.find("project.json");
  if (!base::IsDigest(s->Version) || project == s->Metadata.end() || !project->second) {
    return base::Fail(kErrInvalidSnapshot);
  }
  return s;
}

base::Result<ToolchainCatalog> connectorSource::compilerCatalog(const base::Context& ctx) {
  auto reply = call(ctx, "compiler.toolchains", json::Value::NewObject());
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto invalid = [] {
    return std::unexpected(
        APIFailure(409, kCodeToolchainCatalogInvalid, kMsgConnectorCatalogInvalid));
  };
  if (!reply->IsObject()) return invalid();
  ToolchainCatalog c;
  if (!readText(*reply, "hostPlatform", c.HostPlatform)) return invalid();
  const json::Value* list = json::MemberIgnoringCase(*reply, "toolchains");
  if (!list || !list->IsArray()) return invalid();
  for (const json::Value& t : list->Arr()) {
    if (!t.IsObject() && !t.IsNull()) return invalid();
  }
  c.Toolchains = *list;
  return c;
}

base::Result<projectSnapshot> connectorSource::commitFiles(
    const base::Context& ctx, std::string_view projectID, const ProjectMetadata& metadata,
    const Loader& loader, const projectSnapshot& base, const std::vector<fileRecord>& files,
    const std::optional<std::string>& historySource) {
  return commitLoaded(ctx, projectID, metadata, loader, base, files, historySource, true);
}

base::Result<projectSnapshot> connectorSource::commitLoaded(
    const base::Context& ctx, std::string_view projectID, const ProjectMetadata& metadata,
    const Loader& loader, const projectSnapshot& base, const std::vector<fileRecord>& files,
    const std::optional<std::string>& historySource, bool verify) {
  int64_t total = 0;
  for (const fileRecord& f : files) total += f.Bytes;
  taskprogress::Report(ctx, "copying", 0, total, "bytes");

  json::Value begin = json::Value::NewObject(3);
  begin.Obj().Set("id", json::Value::String(projectID));
  begin.Obj().Set("version", json::Value::String(base.Version));
  json::Value list = json::Value::NewArray(files.size());
  for (const fileRecord& f : files) list.Arr().push_back(FileRecordJSON(f));
  begin.Obj().Set("files", std::move(list));
  auto begun = call(ctx, "projects.begin", begin);
  if (!begun) return std::unexpected(std::move(begun.error()));
  std::string transaction;
  if (!begun->IsObject() || !readText(*begun, "transaction", transaction) ||
      !base::IsIdentifier(transaction)) {
    return base::Fail(kErrInvalidTransaction);
  }

  int64_t sent = 0;
  std::string buffer;
  std::string request;  // the room of every chunk call's text, reused from one to the next
  for (const fileRecord& f : files) {
    auto content = loader(f, buffer);
    if (!content) return std::unexpected(std::move(content.error()));
    // What the transaction declared is what must be written.
    if (static_cast<int64_t>(content->size()) != f.Bytes || (verify && sha(*content) != f.SHA256)) {
      return base::Fail(kErrTransferInputChanged);
    }
    for (size_t offset = 0; offset < content->size(); offset += kChunkBytes) {
      std::string_view chunk = content->substr(offset, kChunkBytes);
      // Written as the tree {data, name, offset, transaction} would be, the bytes encoded
      // straight into the request.
      auto write = [&](json::Writer& w) {
        w.BeginObject();
        w.Key("data");
        w.Base64(chunk);
        w.Field("name", f.Name);
        w.FieldInt("offset", static_cast<int64_t>(offset));
        w.Field("transaction", transaction);
        w.EndObject();
      };
      if (auto st = hub_->call(ctx, session_, "projects.writeChunk", write, request); !st) {
        return std::unexpected(std::move(st.error()));
      }
      sent += static_cast<int64_t>(chunk.size());
      taskprogress::Report(ctx, "copying", sent, total, "bytes");
    }
  }

  // The table as jsonBytes writes it (names in byte order, as the map holds them), compressed as
  // it is written: its texts are escaped from where they are a piece at a time straight into the
  // compressor, never held whole in another form.
  std::string packed;
  archive::GzipWriter gzip(
      [&packed](const char* p, size_t n) -> base::Result<size_t> {
        packed.append(p, n);
        return n;
      },
      archive::GzipOptions{.level = 1, .mtime = 0, .name = ""});
  const auto compress = [&gzip](std::string_view bytes) -> base::Status {
    if (auto wrote = gzip.Write(bytes.data(), bytes.size()); !wrote) {
      return std::unexpected(std::move(wrote.error()));
    }
    return {};
  };
  std::string between = "{";  // what goes between the texts: brackets, names, commas, nulls
  bool first = true;
  for (const auto& [name, text] : metadata) {
    if (!first) between += ',';
    first = false;
    json::AppendQuoted(between, name, json::kCompact);
    between += ':';
    if (!text) {
      between += "null";
      continue;
    }
    if (auto st = compress(between); !st) return std::unexpected(std::move(st.error()));
    between.clear();
    if (auto st = json::QuotedInPieces(*text, json::kCompact, kTablePiece, compress); !st) {
      return std::unexpected(std::move(st.error()));
    }
  }
  between += '}';
  if (auto st = compress(between); !st) return std::unexpected(std::move(st.error()));
  if (auto st = gzip.Close(); !st) return std::unexpected(std::move(st.error()));
  taskprogress::Report(ctx, "saving-copy", 0, 0, "");

  json::Value commit = json::Value::NewObject(4);
  commit.Obj().Set("transaction", json::Value::String(transaction));
  commit.Obj().Set("metadataGzip", json::Value::String(base::Base64Encode(packed)));
  commit.Obj().Set("author", json::Value::String(session_.Name));
  if (historySource) commit.Obj().Set("historySourceId", json::Value::String(*historySource));
  if (auto st = call(ctx, "projects.commit", commit); !st) {
    return std::unexpected(std::move(st.error()));
  }
  // The caller goes on from the agent's own view of what was written.
  json::Value read = json::Value::NewObject(1);
  read.Obj().Set("id", json::Value::String(projectID));
  return snapshot(ctx, "projects.read", read);
}

base::Result<projectSnapshot> connectorSource::commit(
    const base::Context& ctx, std::string_view projectID, const ProjectMetadata& metadata,
    const std::map<std::string, std::string>& contents, const projectSnapshot& base) {
  std::vector<fileRecord> files;
  files.reserve(contents.size());
  for (const auto& [name, bytes] : contents) {
    files.push_back({name, static_cast<int64_t>(bytes.size()), sha(bytes)});
  }
  Loader loader = [&contents](const fileRecord& f, std::string&) -> base::Result<std::string_view> {
    return contents.at(f.Name);
  };
  // The records were just taken from these very bytes, which the caller holds unchanged.
  return commitLoaded(ctx, projectID, metadata, loader, base, files, std::nullopt, false);
}

}  // namespace app
