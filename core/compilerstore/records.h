// Compiler records: the files of a component, its inventory and record, a compiler's identity, the
// recipe that lists a compiler's components and the envelope that carries a signed recipe. Their
// canonical bytes are a wire format: component digests and recipe signatures are taken over them,
// so one byte of difference makes another component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace compilerstore {

// Failures of decoding and of the record rules.
inline constexpr char kErrBoundedRecord[] = "bounded compiler record required";
inline constexpr char kErrTrailingRecord[] = "trailing compiler record";
inline constexpr char kErrInvalidRecipe[] = "invalid compiler component recipe";
inline constexpr char kErrInvalidComponent[] = "invalid or duplicate compiler component";
inline constexpr char kErrRecipeBounds[] =
    "compiler component recipe exceeds bounds or omits metadata";
inline constexpr char kErrInventoryMismatch[] = "compiler component inventory mismatch";
inline constexpr char kErrUnsafeInventory[] = "unsafe compiler component inventory";
inline constexpr char kErrExpandedSize[] = "compiler component expanded size mismatch";
// Followed by the name of the input concerned.
inline constexpr char kErrChanged[] = "immutable compiler input changed: ";

inline constexpr int64_t kRecipeFormat = 2;
inline constexpr std::string_view kRecipeKind = "vorn-toolchain-components";
inline constexpr int64_t kInventoryFormat = 1;
// The group every recipe has, which holds the compiler's own records.
inline constexpr std::string_view kMetadataGroup = "metadata";
// Byte bounds of stored and received records.
inline constexpr size_t kRecipeBound = 2 << 20;
inline constexpr size_t kInventoryBound = 64 << 20;

// One file of a component.
struct File {
  std::string name;    // relative to the original compiler folder, "/"-separated, a safe name
  std::string sha256;  // digest of the content
  int64_t bytes = 0;
  bool executable = false;  // installed executable; selects the blob suffix "x" and mode 0755

  bool operator==(const File&) const = default;
};

struct Component;

// A component's inventory, stored as "manifest.json" and carried first in its archive; the
// digest of its canonical bytes is the component's digest.
struct ComponentManifest {
  int64_t formatVersion = 0;
  std::string group;
  std::vector<File> files;  // names in strictly ascending byte order

  // The first broken inventory rule, judged against the record `c` that names the inventory.
  base::Status validate(const Component& c) const;
};

// A component as recipes list it, stored as "descriptor.json".
struct Component {
  std::string digest;         // of the inventory's canonical bytes
  std::string archiveSha256;  // of the component archive file
  int64_t bytes = 0;          // size of the component archive
  int64_t expandedBytes = 0;  // sum of the inventory's file sizes
  int64_t files = 0;          // number of files in the inventory
  std::string group;

  bool operator==(const Component&) const = default;
};

// A compiler's identity, from its toolchain.json.
struct Compiler {
  std::string id;
  std::string version;
  std::string target;
  std::string protocolVersion;

  bool operator==(const Compiler&) const = default;
};

// One compiler and its components.
struct Recipe {
  int64_t formatVersion = 0;
  std::string kind;
  std::string digest;  // the compiler digest, the name of its folder in the installed catalog
  Compiler compiler;
  std::string toolchainSha256;  // digest of its toolchain.json
  std::vector<Component> components;

  // The first broken recipe rule.
  base::Status Validate() const;
};

// A recipe signed with the server's Ed25519 compiler signing key.
struct Envelope {
  std::string manifest;      // the recipe's exact canonical bytes (base64 in JSON)
  std::string signature;     // pure Ed25519 over them (base64 in JSON)
  std::string signingKeyId;  // the first 24 characters of the digest of the signer's public PEM
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string SHA(std::string_view bytes);
// The name envelopes and offers give the signer of `public_pem`: the first 24 characters of SHA.
std::string KeyId(std::string_view public_pem);

// The canonical bytes of a record: compact JSON, keys in the order of the fields above, every key
// present, one final line feed; strings escaped as json::kCompact does ("<", ">" and "&" kept,
// U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd). An empty list is written [].
std::string Encode(const File& r);
std::string Encode(const ComponentManifest& r);
std::string Encode(const Component& r);
std::string Encode(const Compiler& r);
std::string Encode(const Recipe& r);
std::string Encode(const Envelope& r);
// The record as a JSON object, the form Encode writes.
void Write(json::Writer& w, const Component& r);

// Strict decoding of one record from at most `bound` bytes: "bounded compiler record required"
// for 0 bytes or more than the bound, the reader's error for a member the record does not
// declare or a value of the wrong type, "trailing compiler record" for anything but white space
// after the value. A member holding null, or missing, leaves its field as it was.
base::Status decode(std::string_view bytes, File& out, size_t bound);
base::Status decode(std::string_view bytes, ComponentManifest& out, size_t bound);
base::Status decode(std::string_view bytes, Component& out, size_t bound);
base::Status decode(std::string_view bytes, Recipe& out, size_t bound);
base::Status decode(std::string_view bytes, Envelope& out, size_t bound);

// True for a name that is safe as a relative file name and a group: 1 to 1024 bytes; its
// "/"-separated elements non-empty, none "." or "..", none ending in "." or with Unicode white
// space at either end; no leading "/"; no backslash, colon, NUL, CR or LF.
bool safeName(std::string_view name);

// The compiler identity ("id", "version", "target", "protocolVersion") of a parsed
// "toolchain.json", whose other members are not read; a member of another type than string
// fails as decode does.
base::Status readIdentity(const json::Value& toolchain, Compiler& out);

// The strict readers of decode, for records read elsewhere in the package: null leaves `out` as
// it was; another type fails as "json: cannot read <type> into <field> of type <type>".
base::Status readMember(const json::Value& v, std::string_view field, std::string& out);
base::Status readMember(const json::Value& v, std::string_view field, int64_t& out);
// Fails as "json: cannot read <type> into <field> of type object" unless `v` is an object.
base::Status expectObject(const json::Value& v, std::string_view field);
// "json: unknown field \"<key>\"": a member a strictly read record does not declare.
base::Status unknownMember(std::string_view key);
// What decode reports for `bytes` that json::Parse refused: "trailing compiler record" for one
// value followed by more, else the parser's error.
base::Error undecodable(std::string_view bytes, base::Error parse_error);

// Strict decoding within 2 MiB, then Recipe::Validate.
base::Result<Recipe> ParseRecipe(std::string_view bytes);

// "immutable compiler input changed: " and `name`: stored or received content that differs from
// its recorded size or digest.
base::Error mismatch(std::string_view name);

}  // namespace compilerstore
