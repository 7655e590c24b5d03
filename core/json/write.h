// Writing JSON: a streaming writer for records whose fields have a declared order, and the tree
// writer on top of it. Hashes and signatures are taken over these bytes, so output is byte-stable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace json {

struct WriteOptions {
  // Spaces per level; 0 writes everything on one line without blanks.
  int indent = 0;
  // "<", ">" and "&" inside strings as \u003c, \u003e and \u0026.
  bool escape_html = false;
  // U+2028 and U+2029 as \u2028 and \u2029.
  bool escape_line_separators = true;
  // One line feed after the value.
  bool final_newline = false;
};

// Compact, HTML characters kept: stored records, digests of records.
inline constexpr WriteOptions kCompact{};
// Compact, HTML-escaped, final newline: API replies and link messages.
inline constexpr WriteOptions kReply{.escape_html = true, .final_newline = true};
// Two-space indent, HTML-escaped, final newline: private files written by path.
inline constexpr WriteOptions kIndented{.indent = 2, .escape_html = true, .final_newline = true};

class Writer;

// Writes one value with the writer it is given: a record, its members in the order of its fields.
using WriteFunc = std::function<void(Writer&)>;
// A member of a generic object whose value is such a record.
struct WrittenMember {
  std::string_view key;
  WriteFunc write;
};

// Streaming writer. Strings are escaped as JSON requires; control characters other than \b \f \n
// \r \t become \u00xx (lower-case hex); invalid UTF-8 becomes \ufffd. A non-finite double is an
// error reported by Finish (the output is then unusable).
class Writer {
 public:
  explicit Writer(std::string& out, WriteOptions options = {})
      : out_(&out), start_(out.size()), opt_(options) {}
  // A writer that writes nothing and counts the bytes the same calls would write (see Size):
  // the size of an encoding without its memory.
  static Writer Measuring(WriteOptions options = {}) { return Writer(nullptr, options); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void Uint(uint64_t u);
  void Double(double d);
  void NumberText(std::string_view text);
  void String(std::string_view s);
  // A tree; object members in key order. Output that has room left already (64 KiB or more) is
  // written into without measuring the tree first; otherwise it grows once, to the tree's size.
  void Tree(const Value& v);
  // The object `tree` (null counts as empty) with `records` among its members: all keys in
  // ascending byte order, as a generic object goes out, while each record keeps the order of its
  // own fields. A record replaces a member of `tree` of the same key.
  void ObjectWith(const Value& tree, std::span<const WrittenMember> records);
  // Already encoded JSON, copied as it is (a raw signed payload).
  void Raw(std::string_view json);
  // `bytes` as a string of standard base64 with padding.
  void Base64(std::string_view bytes);

  // Shorthands for record fields: Key then the value.
  void Field(std::string_view key, std::string_view s) {
    Key(key);
    String(s);
  }
  void Field(std::string_view key, const char* s) {
    Key(key);
    String(s);
  }
  void Field(std::string_view key, const Value& v) {
    Key(key);
    Tree(v);
  }
  void FieldInt(std::string_view key, int64_t i) {
    Key(key);
    Int(i);
  }
  void FieldBool(std::string_view key, bool b) {
    Key(key);
    Bool(b);
  }

  // Ends the document (final newline when asked); the first error met, if any.
  base::Status Finish();
  // The bytes written, or counted by a measuring writer, since the writer was made.
  size_t Size() const { return out_ ? out_->size() - start_ : counted_; }

 private:
  Writer(std::nullptr_t, WriteOptions options) : out_(nullptr), opt_(options) {}
  void BeforeValue();
  void Newline(size_t depth);
  void Open(char c);
  void Close(char c);
  void Put(char c) {
    if (out_) {
      *out_ += c;
    } else {
      ++counted_;
    }
  }
  void Put(std::string_view s) {
    if (out_) {
      out_->append(s);
    } else {
      counted_ += s.size();
    }
  }
  void PutQuoted(std::string_view s);

  std::string* out_;  // nullptr when measuring
  size_t start_ = 0;
  size_t counted_ = 0;
  WriteOptions opt_;
  // Per open container: 1 once it has a member.
  std::vector<uint8_t> stack_;
  bool after_key_ = false;
  bool failed_ = false;
  std::string error_;
};

// What stopped WriteDoubleTree.
enum class TreeFault : uint8_t { kNone, kTooDeep, kNotFinite };
// Writes `v` as Writer::Tree does, but every number (any form) as the shortest text of its
// double, so equal numbers read from different texts write alike. Stops at the first value that
// lies more than `maxDepth` levels below `v` or number without a finite double; the output is
// then unusable.
TreeFault WriteDoubleTree(Writer& w, const Value& v, int maxDepth);

// The tree as JSON text.
base::Result<std::string> Write(const Value& v, const WriteOptions& options = {});
// The same written into output of about `room` bytes made beforehand (the size of the text that
// the tree was read from, say), without measuring the tree first; it grows when the tree needs
// more.
base::Result<std::string> Write(const Value& v, const WriteOptions& options, size_t room);
// Appends the escaped, quoted form of `s`.
void AppendQuoted(std::string& out, std::string_view s, const WriteOptions& options = {});
// The same form of `s` handed to `emit` in pieces, one for about every `piece` bytes of `s`, cut
// between characters: a long text written on (compressed, say) without being held whole. A
// failure of `emit` stops it and is returned.
base::Status QuotedInPieces(std::string_view s, const WriteOptions& options, size_t piece,
                            const std::function<base::Status(std::string_view)>& emit);
// The size of what AppendQuoted appends, found without writing it.
size_t QuotedSize(std::string_view s, const WriteOptions& options = {});
// QuotedSize of a text that Write or a Writer wrote compactly, with line separators escaped and
// no final newline (kCompact, say): it holds no control character, invalid UTF-8 or line
// separator, so only its quotes and backslashes grow, and with `escape_html` its "<", ">" and "&".
// Counted sixteen bytes at a time whatever they hold, faster than QuotedSize on text that is not
// all ASCII.
size_t WrittenQuotedSize(std::string_view written, const WriteOptions& options = {});

}  // namespace json
