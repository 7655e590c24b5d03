// For the tests of this package: documents from text, a valid project to start from, and
// failures written as one line of text.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "core/authoring/componentlibrary.h"
#include "core/base/error.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "core/projectsource/entries.h"
#include "core/projectsource/error.h"

namespace projectsource::testing {

// Test doubles of the icon parser and the draft entry that copy their input, so that the source
// model's own checks show apart from the compiler's: an icon list must be a list with distinct
// ids (a missing or non-text id reads as ""), and a draft an object.
inline base::Result<json::Value> CopiedIcons(const json::Value& icons) {
  if (!icons.IsArray()) return authoring::Fail({}, "Expected project icon library");
  std::set<std::string_view, std::less<>> ids;
  const json::Array& list = icons.Arr();
  for (size_t i = 0; i < list.size(); ++i) {
    const json::Value* id = list[i].IsObject() ? list[i].Find("id") : nullptr;
    if (!ids.insert(id != nullptr && id->IsString() ? id->Str() : "").second) {
      return authoring::Fail({static_cast<int64_t>(i), "id"}, "Duplicate project icon");
    }
  }
  return projectdoc::Clone(icons);
}
inline base::Result<DraftResult> CopiedDraft(const json::Value& draft, const json::Value&,
                                             const json::Value&) {
  if (!draft.IsObject()) return authoring::Fail({}, "Expected machine configuration");
  return DraftResult{projectdoc::Clone(draft), {}};
}
// The real component library parser with the two copying doubles.
inline const AuthoringEntries& CopyingAuthoring() {
  static const AuthoringEntries entries{
      .ParseBuilderComponentLibrary = DefaultAuthoring().ParseBuilderComponentLibrary,
      .ParseIconLibrary = CopiedIcons,
      .ParseDraftWithResources = CopiedDraft,
  };
  return entries;
}

// The value of a valid JSON text.
inline json::Value J(std::string_view text) {
  base::Result<json::Value> v = json::Parse(text);
  return v ? *v : json::Value::String("invalid test JSON");
}
// The compact JSON text of a value, or why it cannot be written (a non-finite double).
inline std::string W(const json::Value& v) {
  base::Result<std::string> text = json::Write(v);
  return text ? *text : "unwritable: " + text.error().What();
}

// "ok", or the failure as "status code message" and its details when it has some; a failure
// that carries no projectsource::Error is "plain: " and its text.
inline std::string Show(const base::Status& s) {
  if (s) return "ok";
  const Error* e = ErrorOf(s.error());
  if (!e) return "plain: " + s.error().What();
  std::string out = std::to_string(e->Status) + " " + e->Code + " " + e->Message;
  if (!e->Details.IsNull()) out += " " + W(e->Details);
  return out;
}
template <class T>
std::string Show(const base::Result<T>& r) {
  return r ? "ok" : Show(base::Status(std::unexpected(r.error())));
}

// `n` copies of `unit`, joined by `separator`.
inline std::string Repeat(std::string_view unit, size_t n, std::string_view separator = "") {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += separator;
    s += unit;
  }
  return s;
}

// The content error line of one diagnostic {"message", "path", "severity"} (path as JSON text).
inline std::string Content(std::string_view path, std::string_view message) {
  return std::string(
             "400 invalid_project Configurazione progetto non valida "
             R"({"diagnostics":[{"message":")") +
         std::string(message) + R"(","path":)" + std::string(path) + R"(,"severity":"error"}]})";
}
// The envelope error line of `message`.
inline std::string Envelope(std::string_view message) {
  return "400 invalid_project " + std::string(message);
}

// The format error line.
inline std::string Format() {
  return "409 editor_format_unsupported " + std::string(kFormatMessage);
}

// A small valid project: its times and compiler, one line with an empty configuration, one
// machine with an empty draft, one device profile.
inline json::Value Project() {
  return J(R"({"formatVersion":1,"id":"plant-7","name":"Linea imbottigliamento","revision":3,
    "createdAt":"2024-01-02T03:04:05Z","updatedAt":"2024-05-06T07:08:09.5Z",
    "toolchain":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64"},
    "lines":[{"id":"l1","name":"Linea 1","config":{}}],
    "machines":[{"id":"m1","name":"Riempitrice","lineId":"l1","position":0,"config":{}}],
    "connections":[],
    "profiles":[{"id":"d1","name":"Pannello"}]})");
}
// `doc` (a deep copy) with the top-level members of `patch` set to its values and the members
// in `drop` removed.
inline json::Value Patched(const json::Value& doc, std::string_view patch,
                           std::initializer_list<std::string_view> drop = {}) {
  json::Value out = doc.Clone();
  const json::Value members = J(patch);
  for (const json::Member& m : members.Obj()) out.Obj().Set(m.Key(), m.value);
  for (std::string_view key : drop) out.Obj().Erase(key);
  return out;
}

}  // namespace projectsource::testing
