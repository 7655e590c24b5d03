/*
 * Turns compiler records into canonical compact JSON and reads them back strictly. Per-type Write
 * overloads emit each record's keys in declared order, Canonical runs them through a compact
 * writer and appends a line feed, and the Encode overloads expose that. Decode checks the byte
 * bound, parses, refuses duplicate members, then hands the tree to Read overloads. Those walk
 * objects through ReadObject, refuse undeclared keys and leave a field untouched when its member
 * is null. The small exported helpers give other readers in the package the same error texts.
 */
#include "core/compilerstore/records.h"

#include <utility>

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/walk.h"

namespace compilerstore {

namespace {

// Writers of the records' JSON objects, keys in their declared order.

void Write(json::Writer& w, const File& r) {
  // Keys follow the struct's field order; changing the order or a key changes every digest taken
  // over Encode's output.
  w.BeginObject();
  w.Field("name", r.name);
  w.Field("sha256", r.sha256);
  w.FieldInt("bytes", r.bytes);
  w.FieldBool("executable", r.executable);
  w.EndObject();
}

// Writes the key, then one object per element through the Write overload for T; an empty vector
// still writes the key with [].
template <class T>
void WriteList(json::Writer& w, std::string_view key, const std::vector<T>& list) {
  w.Key(key);
  w.BeginArray();
  for (const T& e : list) Write(w, e);
  w.EndArray();
}

void Write(json::Writer& w, const ComponentManifest& r) {
  w.BeginObject();
  w.FieldInt("formatVersion", r.formatVersion);
  w.Field("group", r.group);
  WriteList(w, "files", r.files);
  w.EndObject();
}

void Write(json::Writer& w, const Compiler& r) {
  w.BeginObject();
  w.Field("id", r.id);
  w.Field("version", r.version);
  w.Field("target", r.target);
  w.Field("protocolVersion", r.protocolVersion);
  w.EndObject();
}

// The compiler is nested as an object under its key, and components go through WriteList, which
// uses the public Write(Component) defined further down.
void Write(json::Writer& w, const Recipe& r) {
  w.BeginObject();
  w.FieldInt("formatVersion", r.formatVersion);
  w.Field("kind", r.kind);
  w.Field("digest", r.digest);
  w.Key("compiler");
  Write(w, r.compiler);
  w.Field("toolchainSha256", r.toolchainSha256);
  WriteList(w, "components", r.components);
  w.EndObject();
}

// The two byte fields are base64-encoded so that arbitrary signed bytes survive as JSON strings;
// ReadBytes reverses this on decode.
void Write(json::Writer& w, const Envelope& r) {
  w.BeginObject();
  w.Field("manifest", base::Base64Encode(r.manifest));
  w.Field("signature", base::Base64Encode(r.signature));
  w.Field("signingKeyId", r.signingKeyId);
  w.EndObject();
}

// For example, File{"a","h",3,false} encodes as
// {"name":"a","sha256":"h","bytes":3,"executable":false} followed by a line feed.
template <class T>
std::string Canonical(const T& r) {
  std::string out;
  json::Writer w(out, json::kCompact);
  Write(w, r);
  // Records hold no doubles, the writer's only failure.
  (void)w.Finish();
  out += '\n';
  return out;
}

// Readers of the records' JSON objects. As a JSON decoder into typed fields does it, a member
// holding null leaves its field alone; unlike a lenient one, an undeclared member is refused.

const char* TypeName(const json::Value& v) {
  // Every enumerator returns here; the trailing "value" is reached only for a type outside them.
  switch (v.type()) {
    case json::Type::kNull:
      return "null";
    case json::Type::kBool:
      return "boolean";
    case json::Type::kNumber:
      return "number";
    case json::Type::kString:
      return "string";
    case json::Type::kArray:
      return "array";
    case json::Type::kObject:
      return "object";
  }
  return "value";
}

// For example, a number in a file's name gives "json: cannot read number into File.name of type
// string".
base::Status WrongType(const json::Value& v, std::string_view field, std::string_view want) {
  return base::Fail(base::Code::kInvalid, "json: cannot read " + std::string(TypeName(v)) +
                                              " into " + std::string(field) + " of type " +
                                              std::string(want));
}

base::Status Unknown(std::string_view key) {
  return base::Fail(base::Code::kInvalid, "json: unknown field \"" + std::string(key) + "\"");
}

base::Status Read(const json::Value& v, std::string_view field, std::string& out) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return WrongType(v, field, "string");
  out = v.Str();
  return {};
}

// Only a number in text form that ParseInt64 accepts is taken; any other number form, or text it
// refuses, is reported as a wrong type rather than a range error.
base::Status Read(const json::Value& v, std::string_view field, int64_t& out) {
  if (v.IsNull()) return {};
  std::optional<int64_t> n;
  if (v.IsNumber() && v.Form() == json::NumberForm::kText) n = json::ParseInt64(v.NumberTextView());
  if (!n) return WrongType(v, field, "int64");
  out = *n;
  return {};
}

base::Status Read(const json::Value& v, std::string_view field, bool& out) {
  if (v.IsNull()) return {};
  if (!v.IsBool()) return WrongType(v, field, "bool");
  out = v.AsBool();
  return {};
}

// Standard padded base64 in a string.
base::Status ReadBytes(const json::Value& v, std::string_view field, std::string& out) {
  // Returns early both on failure and on null, so a null member leaves `out` as it was; base64
  // errors keep the decoder's message under kInvalid.
  std::string text;
  if (auto s = Read(v, field, text); !s || v.IsNull()) return s;
  auto bytes = base::Base64Decode(text);
  if (!bytes) return base::Fail(base::Code::kInvalid, bytes.error().message);
  out = std::move(*bytes);
  return {};
}

// Calls `member` with each member of the object `v`; null is an absent object.
template <class F>
base::Status ReadObject(const json::Value& v, std::string_view type, F&& member) {
  // Members are visited in document order and the first failure stops the walk, so fields set by
  // earlier members stay written in `out`.
  if (v.IsNull()) return {};
  if (!v.IsObject()) return WrongType(v, type, "object");
  for (const json::Member& m : v.Obj()) {
    if (auto s = member(m.Key(), m.value); !s) return s;
  }
  return {};
}

// The field argument is ignored; error texts use fixed "File.<member>" names.
base::Status Read(const json::Value& v, std::string_view, File& r) {
  return ReadObject(v, "File", [&](std::string_view key, const json::Value& m) {
    if (key == "name") return Read(m, "File.name", r.name);
    if (key == "sha256") return Read(m, "File.sha256", r.sha256);
    if (key == "bytes") return Read(m, "File.bytes", r.bytes);
    if (key == "executable") return Read(m, "File.executable", r.executable);
    return Unknown(key);
  });
}

base::Status Read(const json::Value& v, std::string_view, Component& r) {
  return ReadObject(v, "Component", [&](std::string_view key, const json::Value& m) {
    if (key == "digest") return Read(m, "Component.digest", r.digest);
    if (key == "archiveSha256") return Read(m, "Component.archiveSha256", r.archiveSha256);
    if (key == "bytes") return Read(m, "Component.bytes", r.bytes);
    if (key == "expandedBytes") return Read(m, "Component.expandedBytes", r.expandedBytes);
    // Here "files" is a count read as int64, unlike the manifest, whose "files" is a list.
    if (key == "files") return Read(m, "Component.files", r.files);
    if (key == "group") return Read(m, "Component.group", r.group);
    return Unknown(key);
  });
}

// Unlike scalar members, a null list clears `out`. The vector is first sized to the array with
// default elements, so a failing element leaves later entries default-constructed.
template <class T>
base::Status ReadList(const json::Value& v, std::string_view field, std::vector<T>& out) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  if (!v.IsArray()) return WrongType(v, field, "array");
  out.assign(v.Arr().size(), T{});
  size_t i = 0;
  for (const json::Value& e : v.Arr()) {
    if (auto s = Read(e, field, out[i++]); !s) return s;
  }
  return {};
}

base::Status Read(const json::Value& v, std::string_view, ComponentManifest& r) {
  return ReadObject(v, "ComponentManifest", [&](std::string_view key, const json::Value& m) {
    if (key == "formatVersion") return Read(m, "ComponentManifest.formatVersion", r.formatVersion);
    if (key == "group") return Read(m, "ComponentManifest.group", r.group);
    if (key == "files") return ReadList(m, "ComponentManifest.files", r.files);
    return Unknown(key);
  });
}

// The identity members of `v`; any other member fails when `strict`, else is skipped.
base::Status ReadCompiler(const json::Value& v, Compiler& r, bool strict) {
  // Strict for a recipe's nested compiler; lenient through readIdentity, where toolchain.json may
  // carry other members. Identity members are type-checked either way.
  return ReadObject(v, "Compiler", [&](std::string_view key, const json::Value& m) {
    if (key == "id") return Read(m, "Compiler.id", r.id);
    if (key == "version") return Read(m, "Compiler.version", r.version);
    if (key == "target") return Read(m, "Compiler.target", r.target);
    if (key == "protocolVersion") return Read(m, "Compiler.protocolVersion", r.protocolVersion);
    return strict ? Unknown(key) : base::Status{};
  });
}

base::Status Read(const json::Value& v, std::string_view, Compiler& r) {
  return ReadCompiler(v, r, true);
}

base::Status Read(const json::Value& v, std::string_view, Recipe& r) {
  return ReadObject(v, "Recipe", [&](std::string_view key, const json::Value& m) {
    if (key == "formatVersion") return Read(m, "Recipe.formatVersion", r.formatVersion);
    if (key == "kind") return Read(m, "Recipe.kind", r.kind);
    if (key == "digest") return Read(m, "Recipe.digest", r.digest);
    if (key == "compiler") return Read(m, "Recipe.compiler", r.compiler);
    if (key == "toolchainSha256") return Read(m, "Recipe.toolchainSha256", r.toolchainSha256);
    if (key == "components") return ReadList(m, "Recipe.components", r.components);
    return Unknown(key);
  });
}

base::Status Read(const json::Value& v, std::string_view, Envelope& r) {
  return ReadObject(v, "Envelope", [&](std::string_view key, const json::Value& m) {
    if (key == "manifest") return ReadBytes(m, "Envelope.manifest", r.manifest);
    if (key == "signature") return ReadBytes(m, "Envelope.signature", r.signature);
    if (key == "signingKeyId") return Read(m, "Envelope.signingKeyId", r.signingKeyId);
    return Unknown(key);
  });
}

template <class T>
base::Status Decode(std::string_view bytes, T& out, size_t bound) {
  // The bound is checked before parsing. With kRecipeBound, which is 2 << 20, or 2 MiB, a 3 MiB
  // recipe fails with kLimit and is never parsed.
  if (bytes.empty() || bytes.size() > bound) {
    return base::Fail(base::Code::kLimit, kErrBoundedRecord);
  }
  auto tree = json::Parse(bytes);
  // Parse failures go through undecodable, so one value followed by more bytes is reported as a
  // trailing record.
  if (!tree) return std::unexpected(undecodable(bytes, std::move(tree.error())));
  // Digests and signatures are taken over these bytes: a record must mean one thing to any reader.
  if (auto unique = json::UniqueMembers(bytes); !unique) return unique;
  // The root is read with an empty field name; the typed readers use their own names in errors.
  return Read(*tree, "", out);
}

}  // namespace

std::string SHA(std::string_view bytes) { return base::Sha256Hex(bytes); }
// Twenty-four hex characters of the digest, which is 96 bits of it.
std::string KeyId(std::string_view public_pem) { return SHA(public_pem).substr(0, 24); }

std::string Encode(const File& r) { return Canonical(r); }
std::string Encode(const ComponentManifest& r) { return Canonical(r); }
std::string Encode(const Component& r) { return Canonical(r); }
std::string Encode(const Compiler& r) { return Canonical(r); }
std::string Encode(const Recipe& r) { return Canonical(r); }
std::string Encode(const Envelope& r) { return Canonical(r); }

// Defined outside the anonymous namespace because the header declares it for other writers of
// component records.
void Write(json::Writer& w, const Component& r) {
  w.BeginObject();
  w.Field("digest", r.digest);
  w.Field("archiveSha256", r.archiveSha256);
  w.FieldInt("bytes", r.bytes);
  w.FieldInt("expandedBytes", r.expandedBytes);
  w.FieldInt("files", r.files);
  w.Field("group", r.group);
  w.EndObject();
}

// Each overload shares Decode's path of bound, parse, unique members, then typed read; there is no
// overload for Compiler alone.
base::Status decode(std::string_view bytes, File& out, size_t bound) {
  return Decode(bytes, out, bound);
}
base::Status decode(std::string_view bytes, ComponentManifest& out, size_t bound) {
  return Decode(bytes, out, bound);
}
base::Status decode(std::string_view bytes, Component& out, size_t bound) {
  return Decode(bytes, out, bound);
}
base::Status decode(std::string_view bytes, Recipe& out, size_t bound) {
  return Decode(bytes, out, bound);
}
base::Status decode(std::string_view bytes, Envelope& out, size_t bound) {
  return Decode(bytes, out, bound);
}

// Non-strict, so members other than the four identity ones are skipped instead of failing.
base::Status readIdentity(const json::Value& toolchain, Compiler& out) {
  return ReadCompiler(toolchain, out, false);
}

// Only the type is checked; the members are left for the caller to read.
base::Status expectObject(const json::Value& v, std::string_view field) {
  if (v.IsObject()) return {};
  return WrongType(v, field, "object");
}

base::Status readMember(const json::Value& v, std::string_view field, std::string& out) {
  return Read(v, field, out);
}
base::Status readMember(const json::Value& v, std::string_view field, int64_t& out) {
  return Read(v, field, out);
}
base::Status unknownMember(std::string_view key) { return Unknown(key); }

// When the bytes hold one valid value and then more, the parser's error is replaced by
// kErrTrailingRecord with kInvalid; otherwise it is returned unchanged.
base::Error undecodable(std::string_view bytes, base::Error parse_error) {
  if (json::ValidValueThenMore(bytes, true)) {
    return base::Error{kErrTrailingRecord, 0, {}, base::Code::kInvalid};
  }
  return parse_error;
}

// For example, mismatch("toolchain.json") reads "immutable compiler input changed:
// toolchain.json", under kInvalid.
base::Error mismatch(std::string_view name) {
  return base::Error{kErrChanged + std::string(name), 0, {}, base::Code::kInvalid};
}

}  // namespace compilerstore
