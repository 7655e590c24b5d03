/*
 * Turns the "historyRestores" member of a save into a restore plan and a preview map. ReadRestores
 * parses and bounds the request. PlanRestore then, entry by entry, asks
 * HistoryMedia::retainedMedia for the revision's retained catalog and files, checks each selection
 * against the current catalog, the document's lines and the other selections, and collects the new
 * records and the files they need by name, counting declared bytes without reading any file. The
 * planned catalog keeps the unselected current records in their order and appends the restored
 * ones; its loader reads each file later through the retained source of the entry that first
 * planned it.
 */
#include "app/services/history/history_restore.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/projectdoc/value.h"

namespace app {

namespace {

// Every request-shape failure in this file is a 400 with kCodeInvalidHistoryMedia; only the
// message tells the cases apart.
base::Error Invalid(const char* message = kMsgInvalidHistoryMedia) {
  return APIFailure(400, kCodeInvalidHistoryMedia, message);
}

// A member that must be text when present and not null.
bool ReadText(const json::Value& object, std::string_view key, std::string& out) {
  const json::Value* v = json::MemberOf(&object, key);
  // An absent member and a null one both pass, leaving `out` as TextOf gives it for them; only a
  // non-null value that is not text is refused.
  if (v && !v->IsNull() && !v->IsString()) return false;
  out = json::TextOf(v);
  return true;
}

// "historyRestores" as restore records: a list of at most 50 objects (null items are empty
// ones) with text members and a list of selections.
base::Result<std::vector<historyMediaRestore>> ReadRestores(const json::Value& value) {
  // A non-list, or more than kMaxHistoryRestores (50) entries, fails before any entry is read; 51
  // empty objects hit this.
  if (!value.IsArray() || value.Arr().size() > kMaxHistoryRestores) {
    return std::unexpected(Invalid());
  }
  std::vector<historyMediaRestore> out;
  for (const json::Value& item : value.Arr()) {
    historyMediaRestore entry;
    // A null item stays an entry with no assets, so it is refused later by PlanRestore's group
    // check rather than here.
    if (!item.IsNull()) {
      if (!item.IsObject() || !ReadText(item, "scope", entry.Origin.Scope) ||
          !ReadText(item, "projectId", entry.Origin.ProjectID) ||
          !ReadText(item, "revision", entry.Origin.Revision)) {
        return std::unexpected(Invalid());
      }
      const json::Value* assets = json::MemberOf(&item, "assets");
      // An absent or null "assets" yields no selections, which the group check in PlanRestore also
      // refuses.
      if (assets && !assets->IsNull() && !assets->IsArray()) return std::unexpected(Invalid());
      for (const json::Value& a :
           assets && assets->IsArray() ? assets->Arr() : std::span<const json::Value>()) {
        historyMediaSelection s;
        // A null selection keeps an empty ID and the default Expected, and PlanRestore's UUID
        // check refuses it.
        if (!a.IsNull()) {
          const json::Value* expected = json::MemberOf(&a, "expected");
          if (!a.IsObject() || !ReadText(a, "id", s.ID) ||
              (expected && !expected->IsNull() && !expected->IsObject())) {
            return std::unexpected(Invalid());
          }
          // Expected is replaced only when the member is present, so an absent "expected" and an
          // explicit null both mean no current record is expected.
          if (expected) s.Expected = *expected;
        }
        entry.Assets.push_back(std::move(s));
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The checks of `expected` against the current record.
base::Status Compare(const json::Value& expected, const json::Value& current) {
  // An expectation must be an object naming 1 to 3 members, and each must be one of the three keys
  // below.
  const size_t n = expected.IsObject() ? expected.Obj().size() : 0;
  if (n < 1 || n > 3) return std::unexpected(Invalid(kMsgHistoryMediaExpected));
  for (const json::Member& m : expected.Obj()) {
    if (m.Key() != "revision" && m.Key() != "sha256" && m.Key() != "originalFilename") {
      return std::unexpected(Invalid(kMsgHistoryMediaExpectedField));
    }
    // A member that the current record lacks compares as an empty Maybe. For example, expecting
    // revision 5 and a sha256 of zeros against a record with another digest fails on sha256 with a
    // 409.
    const json::Value* have = current.Find(m.Key());
    if (!projectdoc::Same(projectdoc::Maybe(m.value),
                          have ? projectdoc::Maybe(*have) : projectdoc::Maybe())) {
      return std::unexpected(APIFailure(409, kCodeHistoryMediaConflict, kMsgHistoryImageChanged));
    }
  }
  return {};
}

// One planned file and the entry whose source loads it.
struct Planned {
  fileRecord record;
  // Index of the entry that first planned this file, which is also that entry's index in
  // PlanRestore's loaders.
  size_t entry;
};

// The plan, with the restored records and their origin for a preview.
struct Restore {
  historyMediaPlan plan;
  std::vector<historyMediaRestore> entries;
};

// Plans the restore of `restores`; the sources of the entries stay with the plan's loader.
base::Result<Restore> PlanRestore(HistoryMedia& media, const base::Context& ctx,
                                  connectorSource& source, std::string_view projectID,
                                  const json::Value& document, const projectSnapshot& current,
                                  const json::Value* restores) {
  Restore out;
  // No "historyRestores", or a null one, yields a plan with no Catalog, which callers read as
  // nothing restored.
  if (!restores || restores->IsNull()) return out;
  auto entries = ReadRestores(*restores);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // An empty list also plans nothing, before the current catalog is read.
  if (entries->empty()) return out;
  auto catalog = mediaCatalog(current);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // Ids of the document's lines. A restored image whose lineId is not among them is refused, so
  // its line must come back in the same save.
  std::set<std::string, std::less<>> line_ids;
  if (const json::Value* lines = json::MemberOf(&document, "lines"); lines && lines->IsArray()) {
    for (const json::Value& line : lines->Arr()) {
      if (line.IsObject()) line_ids.insert(std::string(json::TextMember(line, "id")));
    }
  }

  // One timestamp for every record restored by this request.
  const std::string now = base::FormatRFC3339(std::chrono::system_clock::now());
  std::vector<retainedMediaSource::Loader> loaders;
  std::map<std::string, Planned> planned;
  std::set<std::string> selected;
  json::Value restored = json::Value::NewArray();
  // Declared bytes of distinct planned files; a file name shared by two selections counts once.
  int64_t total = 0;
  for (size_t e = 0; e < entries->size(); ++e) {
    const historyMediaRestore& entry = (*entries)[e];
    // Each entry must select 1 to kMaxRestoredImages images.
    if (entry.Assets.empty() || entry.Assets.size() > kMaxRestoredImages) {
      return std::unexpected(Invalid(kMsgHistoryMediaGroup));
    }
    auto retained = media.retainedMedia(ctx, source, projectID, current, entry.Origin);
    if (!retained) return std::unexpected(std::move(retained.error()));
    const json::Value& kept = retained->Media.catalog;
    // A catalog item that is no record fails the restore whatever is selected.
    if (kept.IsArray() && !std::all_of(kept.Arr().begin(), kept.Arr().end(),
                                       [](const json::Value& v) { return v.IsObject(); })) {
      return base::Fail(kErrInvalidRetainedRecord);
    }
    for (const historyMediaSelection& s : entry.Assets) {
      // `selected` spans all entries, so the same id from two revisions is a duplicate and the
      // total across entries is capped at kMaxRestoredImages. A non-UUID id gets the same message.
      if (!base::IsUUID(s.ID) || selected.contains(s.ID) || selected.size() >= kMaxRestoredImages) {
        return std::unexpected(Invalid(kMsgHistoryMediaDuplicate));
      }
      selected.insert(s.ID);
      const json::Value* now_record = mediaRecord(*catalog, s.ID);
      // Expected must match presence: an object when the image is in the current catalog, null
      // when it is not. Either mismatch means the catalog changed since the client compared.
      if ((now_record != nullptr) == s.Expected.IsNull()) {
        return std::unexpected(
            APIFailure(409, kCodeHistoryMediaConflict, kMsgHistoryCatalogChanged));
      }
      if (now_record) {
        if (auto c = Compare(s.Expected, *now_record); !c) return std::unexpected(c.error());
      }
      // When a revision names an id twice, the record mediaRecord finds is the one used; the tests
      // show that it is the first.
      const json::Value* then = mediaRecord(kept, s.ID);
      if (!then) {
        return std::unexpected(APIFailure(404, kCodeHistoryMediaMissing, kMsgHistoryMediaMissing));
      }
      // A retained record that fails usableMediaRecord, such as one whose filename leaves
      // "media/", is a server failure (500), not a 400.
      if (!usableMediaRecord(*then)) return base::Fail(kErrInvalidRetainedRecord);
      const std::string_view line = json::TextMember(*then, "lineId");
      if (!line.empty() && !line_ids.contains(line)) {
        return std::unexpected(
            APIFailure(409, kCodeHistoryMediaLineMissing, kMsgHistoryMediaLineMissing));
      }
      json::Value record = projectdoc::Clone(*then);
      // The new revision is one past the larger of the retained and current revisions. Retained 2
      // with no current record gives 3; retained 2 over current 5 gives 6.
      const int64_t revision =
          std::max(number(then->Find("revision")).value,
                   now_record ? number(now_record->Find("revision")).value : 0);
      auto next = nextRevision(revision);
      if (!next) return std::unexpected(std::move(next.error()));
      record.Obj().Set("revision", json::Value::Int(*next));
      record.Obj().Set("updatedAt", json::Value::String(now));
      // Both the image and its thumbnail must be among the retained files, or the retained image
      // is incomplete (500).
      for (const char* key : {"filename", "thumbnailFilename"}) {
        const std::string name = "media/" + std::string(json::TextMember(*then, key));
        auto file = retained->Media.files.find(name);
        if (file == retained->Media.files.end()) return base::Fail(kErrIncompleteRetainedImage);
        fileRecord f{name, file->second.bytes, file->second.sha256};
        // A second selection that names an already planned file must bring the same size and
        // digest, and it adds no bytes; different content under one name is a 409.
        auto [at, fresh] = planned.try_emplace(name, Planned{f, e});
        if (!fresh) {
          if (at->second.record.Bytes != f.Bytes || at->second.record.SHA256 != f.SHA256) {
            return std::unexpected(
                APIFailure(409, kCodeHistoryMediaFileConflict, kMsgHistoryMediaTwoFiles));
          }
          continue;
        }
        // Negative sizes count as 0. The limit is checked from declared sizes as files are added,
        // so an oversized request fails before any file is read: 8 images with two 16 MiB files
        // each total exactly 268435456 bytes and pass, and a ninth fails.
        total += std::max<int64_t>(f.Bytes, 0);
        if (total > kMaxRestoredBytes) {
          return std::unexpected(
              APIFailure(413, kCodeHistoryMediaTooLarge, kMsgHistoryMediaTooLarge));
        }
      }
      restored.Arr().push_back(std::move(record));
    }
    loaders.push_back(std::move(retained->Load));
  }

  json::Value next = json::Value::NewArray();
  for (const json::Value& record : catalog->Arr()) {
    // Selected ids are dropped here and come back at the end as restored records, so a restored
    // image moves to the end of the catalog.
    if (selected.contains(std::string(json::TextMember(record, "id")))) continue;
    for (const char* key : {"filename", "thumbnailFilename"}) {
      const std::string name = "media/" + std::string(json::TextMember(record, key));
      auto plan = planned.find(name);
      if (plan == planned.end()) continue;
      // A record that stays may share a name with a planned file only if the project's current
      // file of that name has the planned digest; a different digest is a 409.
      for (const fileRecord& f : current.Files) {
        if (f.Name == name && f.SHA256 != plan->second.record.SHA256) {
          return std::unexpected(
              APIFailure(409, kCodeHistoryMediaFileConflict, kMsgHistoryMediaSharedFile));
        }
      }
    }
    next.Arr().push_back(record);
  }
  for (const json::Value& record : restored.Arr()) next.Arr().push_back(record);

  out.plan.Catalog = std::move(next);
  // Held by shared_ptr so that copies of the loader share one map, which is filled before the
  // lambda captures it.
  auto by_name = std::make_shared<std::map<std::string, size_t>>();
  for (const auto& [name, p] : planned) {
    out.plan.Files.push_back(p.record);
    (*by_name)[name] = p.entry;
  }
  // Reads a file only when the commit asks: it finds the entry that planned the name, calls that
  // entry's retained loader, and returns a view into `buffer`, valid while the caller leaves
  // `buffer` alone. A name that was not planned is an incomplete image.
  out.plan.Load = [by_name, loaders = std::move(loaders)](
                      const fileRecord& file,
                      std::string& buffer) -> base::Result<std::string_view> {
    auto at = by_name->find(file.Name);
    if (at == by_name->end()) return base::Fail(kErrIncompleteRetainedImage);
    auto bytes = loaders[at->second](file.Name);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    buffer = std::move(*bytes);
    return std::string_view(buffer);
  };
  // The parsed entries are kept because the preview needs each selection's origin.
  out.entries = std::move(*entries);
  return out;
}

}  // namespace

base::Result<historyMediaPlan> HistoryMedia::prepareHistoryMedia(
    const base::Context& ctx, connectorSource& source, std::string_view projectID,
    const json::Value& document, const projectSnapshot& current, const json::Value* restores) {
  auto r = PlanRestore(*this, ctx, source, projectID, document, current, restores);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->plan);
}

base::Result<json::Value> HistoryMedia::historyPreviewMedia(
    const base::Context& ctx, connectorSource& source, std::string_view projectID,
    const json::Value& document, const projectSnapshot& current, const json::Value* restores) {
  json::Value map = json::Value::NewObject();
  // The preview runs the same planning as a save, so a selection that a save would refuse fails
  // here too, still without reading any file.
  auto r = PlanRestore(*this, ctx, source, projectID, document, current, restores);
  if (!r) return std::unexpected(std::move(r.error()));
  // No catalog means nothing was restored, and the answer is an empty object.
  if (!r->plan.Catalog) return map;
  for (const historyMediaRestore& entry : r->entries) {
    for (const historyMediaSelection& s : entry.Assets) {
      // The revision comes from the planned catalog, so it is the restored record's new revision
      // (retained 2 shows as 3).
      const json::Value* record = mediaRecord(*r->plan.Catalog, s.ID);
      json::Value asset = json::Value::NewObject(3);
      asset.Obj().Set("id", json::Value::String(s.ID));
      asset.Obj().Set("key", json::Value::String(s.ID));
      asset.Obj().Set("revision", record && record->Find("revision") ? *record->Find("revision")
                                                                     : json::Value());
      json::Value item = json::Value::NewObject(2);
      // The path follows the entry's origin: the project's own history for "local", the shared
      // project's history-media address for "shared".
      item.Obj().Set("path", json::Value::String(retainedMediaPath(projectID, entry.Origin, s.ID)));
      item.Obj().Set("asset", std::move(asset));
      map.Obj().Set(s.ID, std::move(item));
    }
  }
  return map;
}

}  // namespace app
