/*
 * Derives read-only forms of project documents. sharedDocument turns a shared version into the
 * form used for comparing and merging, replacing the catalog's edit times with file digests.
 * rewriteProject and rewrittenProjectView rebind a document to another project id by replacing the
 * image-address prefix in every string value. The first edits a deep copy in place. The second
 * rebuilds only the branches whose text changes and shares the rest with the input.
 */
#include "app/services/shared/shared_document.h"

#include <optional>
#include <string>

#include "app/services/projects/project_reply.h"
#include "core/json/member.h"
#include "core/projectdoc/authoring.h"

namespace app {
namespace {

// `s` with every `from` replaced by `to`; none when it holds no `from`.
std::optional<std::string> RewrittenText(std::string_view s, std::string_view from,
                                         std::string_view to) {
  // Matches are replaced left to right without overlap. Example: "a X b X" with X to Y appends "a
  // ", "Y", " b ", "Y", and then the empty rest.
  if (s.find(from) == std::string_view::npos) return std::nullopt;
  std::string out;
  for (size_t at; (at = s.find(from)) != std::string_view::npos;
       s.remove_prefix(at + from.size())) {
    out.append(s.substr(0, at));
    out.append(to);
  }
  out.append(s);
  return out;
}

// Rewrites the image addresses of every text below `v` in place.
void RewriteTexts(json::Value& v, std::string_view from, std::string_view to) {
  // Only string values are rewritten; object keys are left alone.
  if (v.IsString()) {
    if (auto text = RewrittenText(v.Str(), from, to)) v = json::Value::String(*text);
  } else if (v.IsArray()) {
    for (json::Value& e : v.Arr()) RewriteTexts(e, from, to);
  } else if (v.IsObject()) {
    for (json::Member& m : v.Obj()) RewriteTexts(m.value, from, to);
  }
}

// `v` with the image addresses of its texts rewritten into `out`, sharing every part that does
// not change; false, leaving `out` alone, when nothing below `v` changes.
bool RewrittenShared(const json::Value& v, std::string_view from, std::string_view to,
                     json::Value& out) {
  if (v.IsString()) {
    auto text = RewrittenText(v.Str(), from, to);
    if (text) out = json::Value::String(*text);
    return text.has_value();
  }
  if (v.IsArray()) {
    const json::Array& in = v.Arr();
    bool changed = false;
    for (size_t i = 0; i < in.size(); ++i) {
      json::Value element;
      if (!RewrittenShared(in[i], from, to, element)) {
        if (changed) out.Arr().push_back(in[i]);
        continue;
      }
      // The first changed element starts the new array with the elements before it. Later
      // unchanged elements are copied after it, so order is kept, and nothing is built when no
      // element changes.
      if (!changed) {
        changed = true;
        out = json::Value::NewArray(in.size());
        for (size_t j = 0; j < i; ++j) out.Arr().push_back(in[j]);
      }
      out.Arr().push_back(std::move(element));
    }
    return changed;
  }
  if (v.IsObject()) {
    const json::Object& in = v.Obj();
    bool changed = false;
    for (auto m = in.begin(); m != in.end(); ++m) {
      json::Value value;
      if (!RewrittenShared(m->value, from, to, value)) {
        // Append keeps the members in their input order.
        if (changed) out.Obj().Append(m->key, m->value);
        continue;
      }
      if (!changed) {
        changed = true;
        out = json::Value::NewObject(in.size());
        for (auto before = in.begin(); before != m; ++before) {
          out.Obj().Append(before->key, before->value);
        }
      }
      out.Obj().Append(m->key, std::move(value));
    }
    return changed;
  }
  return false;
}

// The trailing "/media/" keeps "p1" from matching "p10": "/api/projects/p1/media/" is not a prefix
// of "/api/projects/p10/media/".
std::string MediaPrefix(std::string_view id) {
  return "/api/projects/" + std::string(id) + "/media/";
}

// One catalog entry as compared: no edit times, the digests of its files instead.
json::Value MediaAsset(const json::Value& entry, const sharedstore::sharedSource& source) {
  // A non-object entry compares as an empty object.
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
    // A digest is added only when the inventory holds "media/<name>"; a missing file leaves the
    // entry without it.
    auto at = source.Files.find("media/" + std::string(name->Str()));
    if (at != source.Files.end()) out.Obj().Set(digest, json::Value::String(at->second.SHA256));
  }
  return out;
}

}  // namespace

json::Value sharedDocument(const sharedstore::sharedSource& source) {
  json::Value doc = projectdoc::Authoring(source.Project);
  normalizeProjectToolbar(doc);
  // The lock is set even when it is null, so every comparison form has the member.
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
  // The deep copy comes first, so the in-place rewrite leaves `document` untouched.
  json::Value copy = document.Clone();
  RewriteTexts(copy, MediaPrefix(oldID), MediaPrefix(newID));
  if (copy.IsObject()) copy.Obj().Set("id", json::Value::String(newID));
  return copy;
}

json::Value rewrittenProjectView(const json::Value& document, std::string_view newID,
                                 std::string_view oldID) {
  json::Value view = document;
  // When something changed, `view` is a new top built by RewrittenShared, so setting "id" below
  // does not alter `document`.
  if (!RewrittenShared(document, MediaPrefix(oldID), MediaPrefix(newID), view) &&
      document.IsObject()) {
    // The top gets "id": it is never shared.
    view = document.CopyTop();
  }
  if (view.IsObject()) view.Obj().Set("id", json::Value::String(newID));
  return view;
}

}  // namespace app
