/*
 * Converts change records to and from JSON. ToValue builds the tree, MarshalJSON writes it
 * compactly with HTML and line-separator escaping, and FromValue checks a parsed object field by
 * field. UnmarshalJSON and UnmarshalChanges parse the text first and then defer to FromValue.
 * Numbers inside "before" and "after" are turned into doubles, so a read record matches what a
 * plain decoding would give.
 */
#include "core/projectdoc/change.h"

#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace projectdoc {

namespace {

constexpr json::WriteOptions kRecord{.escape_html = true, .escape_line_separators = true};

// Every read error carries the same prefix, followed by what was wrong.
std::unexpected<base::Error> Invalid(std::string_view what) {
  return base::Fail("invalid change record: " + std::string(what));
}

// The value as a plain decoding reads it: every number a double.
base::Result<json::Value> WithDoubles(const json::Value& v) {
  // Rebuilds arrays and objects element by element. The first number that cannot become a double
  // fails the whole value.
  switch (v.type()) {
    case json::Type::kNumber: {
      base::Result<double> d = json::ToDouble(v);
      if (!d) return Invalid("number out of range");
      return json::Value::Double(*d);
    }
    case json::Type::kArray: {
      json::Value out = json::Value::NewArray(v.Arr().size());
      for (const json::Value& e : v.Arr()) {
        base::Result<json::Value> c = WithDoubles(e);
        if (!c) return c;
        out.Arr().push_back(std::move(*c));
      }
      return out;
    }
    case json::Type::kObject: {
      json::Value out = json::Value::NewObject(v.Obj().size());
      for (const json::Member& m : v.Obj()) {
        base::Result<json::Value> c = WithDoubles(m.value);
        if (!c) return c;
        out.Obj().Set(m.key, std::move(*c));
      }
      return out;
    }
    default:
      // Strings, booleans and null need no conversion.
      return v;
  }
}

base::Status ReadBool(const json::Value& obj, std::string_view key, bool& out) {
  const json::Value* m = obj.Find(key);
  // An absent or null field leaves the default false in place.
  if (!m || m->IsNull()) return {};
  if (!m->IsBool()) return Invalid(std::string("\"").append(key).append("\" must be a boolean"));
  out = m->AsBool();
  return {};
}

}  // namespace

json::Value Change::ToValue() const {
  json::Value o = json::Value::NewObject(6);
  if (AfterExists) o.Obj().Set("after", After);
  // The anchor is written whenever one is carried. With AnchorSet and no text it is written as
  // null, meaning the start of the array, which differs from an absent anchor, meaning the end.
  if (AnchorSet || AfterAnchor) {
    o.Obj().Set("afterAnchor", AfterAnchor ? json::Value::String(*AfterAnchor) : json::Value());
  }
  // "afterExists" and "beforeExists" are always written; the values themselves only when they
  // exist.
  o.Obj().Set("afterExists", json::Value::Bool(AfterExists));
  if (BeforeExists) o.Obj().Set("before", Before);
  o.Obj().Set("beforeExists", json::Value::Bool(BeforeExists));
  json::Value path = json::Value::NewArray(Path.size());
  for (const std::string& s : Path) path.Arr().push_back(json::Value::String(s));
  o.Obj().Set("path", std::move(path));
  return o;
}

std::string Change::MarshalJSON() const {
  std::string out;
  json::Writer w(out, kRecord);
  w.Tree(ToValue());
  if (!w.Finish()) {
    // Only a non-finite double fails; it never comes out of a bounded tree. Keep the record
    // readable all the same: such a value is written as null.
    Change copy = *this;
    // The copy replaces each unwritable value with null, and the recursive call then writes the
    // copy.
    if (copy.BeforeExists && !validTree(copy.Before, 0)) copy.Before = json::Value();
    if (copy.AfterExists && !validTree(copy.After, 0)) copy.After = json::Value();
    return copy.MarshalJSON();
  }
  return out;
}

base::Result<Change> Change::FromValue(const json::Value& v) {
  if (!v.IsObject()) return Invalid("not an object");
  Change c;
  // An absent or null path leaves the path empty, which addresses the whole document.
  if (const json::Value* p = v.Find("path"); p && !p->IsNull()) {
    if (!p->IsArray()) return Invalid("\"path\" must be an array of strings");
    for (const json::Value& s : p->Arr()) {
      if (!s.IsString()) return Invalid("\"path\" must be an array of strings");
      c.Path.emplace_back(s.Str());
    }
  }
  if (auto s = ReadBool(v, "beforeExists", c.BeforeExists); !s) return std::unexpected(s.error());
  if (auto s = ReadBool(v, "afterExists", c.AfterExists); !s) return std::unexpected(s.error());
  // "before" and "after" are read whenever present, whatever the exists flags say.
  if (const json::Value* b = v.Find("before")) {
    base::Result<json::Value> d = WithDoubles(*b);
    if (!d) return std::unexpected(d.error());
    c.Before = std::move(*d);
  }
  if (const json::Value* a = v.Find("after")) {
    base::Result<json::Value> d = WithDoubles(*a);
    if (!d) return std::unexpected(d.error());
    c.After = std::move(*d);
  }
  // The key's presence alone sets AnchorSet, so an explicit null is kept and means the start.
  if (const json::Value* a = v.Find("afterAnchor")) {
    c.AnchorSet = true;
    if (a->IsString()) {
      c.AfterAnchor = std::string(a->Str());
    } else if (!a->IsNull()) {
      return Invalid("\"afterAnchor\" must be a string or null");
    }
  }
  return c;
}

base::Status Change::UnmarshalJSON(std::string_view text) {
  base::Result<json::Value> v = json::Parse(text);
  if (!v) return std::unexpected(v.error());
  base::Result<Change> c = FromValue(*v);
  if (!c) return std::unexpected(c.error());
  *this = std::move(*c);
  return {};
}

base::Result<std::vector<Change>> UnmarshalChanges(std::string_view text) {
  base::Result<json::Value> v = json::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->IsArray()) return Invalid("not an array of changes");
  std::vector<Change> out;
  out.reserve(v->Arr().size());
  for (const json::Value& e : v->Arr()) {
    base::Result<Change> c = Change::FromValue(e);
    // The first invalid record fails the whole array, and no partial list is returned.
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace projectdoc
