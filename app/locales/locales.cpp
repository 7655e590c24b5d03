#include "app/locales/locales.h"

#include <utility>

#include "app/services/api/reply.h"
#include "core/json/number.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "core/platform/record.h"

namespace app {
namespace {

constexpr size_t kMaxLocaleDepth = 32;
constexpr int64_t kIndexLimit = 1 << 20;
constexpr int64_t kLocaleLimit = 8 << 20;
constexpr size_t kMaxLocales = 256;

// "en", "ita", "en-US": two or three lower-case letters, optionally "-" and two capitals.
bool IsLocaleCode(std::string_view c) {
  auto lower = [](char ch) { return ch >= 'a' && ch <= 'z'; };
  auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  size_t letters = 0;
  while (letters < c.size() && lower(c[letters])) ++letters;
  if (letters < 2 || letters > 3) return false;
  std::string_view rest = c.substr(letters);
  return rest.empty() || (rest.size() == 3 && rest[0] == '-' && upper(rest[1]) && upper(rest[2]));
}

// Flattens a locale file; `as_record` also holds it to what a bounded object read accepts (an
// object at the root, numbers within the range of a double), failing as that read does.
base::Result<FlatLocale> Flatten(std::string_view bytes, bool as_record) {
  FlatLocale out;
  // One frame per open container: the path prefix of its members, and for an array the index of
  // the next element.
  struct Frame {
    std::string prefix;
    bool array;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  std::string key;            // the member name of an object, waiting for its value
  bool locale_fault = false;  // the walk stopped on a fault of the locale form, not of the JSON
  auto path_of_value = [&]() {
    if (stack.empty()) return std::string();
    Frame& f = stack.back();
    std::string name = f.array ? std::to_string(f.next++) : key;
    return f.prefix.empty() ? name : f.prefix + "." + name;
  };
  auto s = json::Walk(bytes, [&](const json::Token& t) -> base::Status {
    switch (t.kind) {
      case json::TokenKind::kKey:
        if (t.text.empty() ||
            t.text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
          locale_fault = true;
          return base::Fail(kErrLocaleKey);
        }
        key = std::string(t.text);
        return {};
      case json::TokenKind::kEndObject:
      case json::TokenKind::kEndArray:
        stack.pop_back();
        return {};
      default:
        break;
    }
    // A value at depth stack.size().
    if (stack.size() > kMaxLocaleDepth) {
      locale_fault = true;
      return base::Fail(kErrLocaleNesting);
    }
    if (as_record && stack.empty() && t.kind != json::TokenKind::kBeginObject) {
      return base::Fail(platform::kErrInvalidRecord);
    }
    std::string path = path_of_value();
    switch (t.kind) {
      case json::TokenKind::kBeginObject:
        stack.push_back({std::move(path), false});
        break;
      case json::TokenKind::kBeginArray:
        stack.push_back({std::move(path), true});
        break;
      case json::TokenKind::kString:
        out.texts[path] = std::string(t.text);
        out.keys.push_back(std::move(path));
        break;
      case json::TokenKind::kNumber:  // no text, but a record's numbers must read as doubles
        if (as_record && !json::ParseDouble(t.text)) return base::Fail(platform::kErrInvalidRecord);
        break;
      default:  // booleans and null carry no text
        break;
    }
    return {};
  });
  if (!s && as_record && !locale_fault) return base::Fail(platform::kErrInvalidRecord);
  if (!s) return std::unexpected(std::move(s.error()));
  return out;
}

// Reads a locale file as a bounded object and flattens it, parsing it once.
base::Result<FlatLocale> ReadLocale(const platform::Root& root, const std::string& name) {
  auto bytes = platform::readRecordBytes(root, name, kLocaleLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Flatten(*bytes, true);
}

}  // namespace

base::Result<FlatLocale> flattenLocale(std::string_view bytes) { return Flatten(bytes, false); }

bool SystemTranslations::localeRoute(http::ResponseWriter& w, http::Request& r) {
  if (r.path != kSystemLocalesPath) return false;
  if (r.method != "GET") {
    RefuseMethod(w);
    return true;
  }
  if (options_.SystemLocales.empty()) {
    Refuse(w, 409, kCodeLocalesUnavailable, kMsgLocalesUnavailable);
    return true;
  }
  auto root = platform::Root::Open(options_.SystemLocales);
  if (!root) {
    sendError(w, root.error());
    return true;
  }
  auto index = platform::readObject(*root, "index.json", kIndexLimit);
  if (!index) {
    sendError(w, index.error());
    return true;
  }
  auto source = ReadLocale(*root, std::string(kSourceLocale) + ".json");
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  const json::Value* locales = index->Find("locales");
  if (locales == nullptr || !locales->IsArray() || locales->Arr().empty() ||
      locales->Arr().size() > kMaxLocales) {
    Refuse(w, 409, kCodeLocalesInvalid, kMsgLocaleListInvalid);
    return true;
  }
  std::map<std::string, FlatLocale> translations;
  for (const json::Value& entry : locales->Arr()) {
    const json::Value* code = entry.Find("code");
    if (code == nullptr || !code->IsString() || !IsLocaleCode(code->Str())) {
      Refuse(w, 409, kCodeLocalesInvalid, kMsgLocaleCodeInvalid);
      return true;
    }
    if (code->Str() == kSourceLocale) continue;
    auto flat = ReadLocale(*root, std::string(code->Str()) + ".json");
    if (!flat) {
      sendError(w, flat.error());
      return true;
    }
    translations[std::string(code->Str())] = std::move(*flat);
  }

  // Written field by field: the entries keep the source file's order.
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  out.BeginObject();
  out.Field("availableLocales", *locales);
  out.Key("entries");
  out.BeginArray();
  for (const std::string& key : source->keys) {
    out.BeginObject();
    out.Field("key", key);
    out.Field("base", source->texts[key]);
    out.Field("group", std::string_view(key).substr(0, key.find('.')));
    out.EndObject();
  }
  out.EndArray();
  out.Key("localization");
  out.BeginObject();
  out.Field("sourceLocale", kSourceLocale);
  out.Key("translations");
  out.BeginObject();
  for (const auto& [code, flat] : translations) {
    out.Key(code);
    out.BeginObject();
    for (const auto& [key, value] : flat.texts) out.Field(key, value);
    out.EndObject();
  }
  out.EndObject();
  out.EndObject();
  out.EndObject();
  SendWritten(w, 200, out, text);
  return true;
}

}  // namespace app
