#include "app/services/shared/shared_document.h"

#include <string>

#include "app/services/projects/project_reply.h"
#include "core/json/member.h"
#include "core/projectdoc/authoring.h"

namespace app {
namespace {

// Rewrites the image addresses of every text below `v` in place.
void RewriteTexts(json::Value& v, std::string_view from, std::string_view to) {
  if (v.IsString()) {
    std::string_view s = v.Str();
    if (s.find(from) == std::string_view::npos) return;
    std::string out;
    for (size_t at; (at = s.find(from)) != std::string_view::npos;
         s.remove_prefix(at + from.size())) {
      out.append(s.substr(0, at));
      out.append(to);
    }
    out.append(s);
    v = json::Value::String(out);
  } else if (v.IsArray()) {
    for (json::Value& e : v.Arr()) RewriteTexts(e, from, to);
  } else if (v.IsObject()) {
    for (json::Member& m : v.Obj()) RewriteTexts(m.value, from, to);
  }
}

// One catalog entry as compared: no edit times, the digests of its files instead.
json::Value MediaAsset(const json::Value& entry, const sharedstore::sharedSource& source) {
  if (!entry.IsObject()) return json::Value::NewObject();
  json::Value out = json::Value::NewObject(entry.Obj().size() + 2);
  for (const json::Member& m : entry.Obj()) {
    if (m.Key() == "revision" || m.Key() == "updatedAt") continue;
    out.Obj().Set(m.Key(), m.value);
  }
  for (auto [member, digest] : {std::pair{"filename", "contentDigest"},
                                std::pair{"thumbnailFilename", "thumbnailDigest"}}) {
    const json::Value* name = json::StringMember(&entry, member);
    if (!name) continue;
    auto at = source.Files.find("media/" + std::string(name->Str()));
    if (at != source.Files.end()) out.Obj().Set(digest, json::Value::String(at->second.SHA256));
  }
  return out;
}

}  // namespace

json::Value sharedDocument(const sharedstore::sharedSource& source) {
  json::Value doc = projectdoc::Authoring(source.Project);
  normalizeProjectToolbar(doc);
  doc.Obj().Set("toolchainLock", source.Lock);
  json::Value assets = json::Value::NewArray();
  if (source.Media.IsArray()) {
    for (const json::Value& entry : source.Media.Arr()) {
      assets.Arr().push_back(MediaAsset(entry, source));
    }
  }
  doc.Obj().Set("mediaAssets", std::move(assets));
  return doc;
}

json::Value rewriteProject(const json::Value& document, std::string_view newID,
                           std::string_view oldID) {
  json::Value copy = document.Clone();
  const std::string from = "/api/projects/" + std::string(oldID) + "/media/";
  const std::string to = "/api/projects/" + std::string(newID) + "/media/";
  RewriteTexts(copy, from, to);
  if (copy.IsObject()) copy.Obj().Set("id", json::Value::String(newID));
  return copy;
}

}  // namespace app
