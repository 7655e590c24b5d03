/*
 * Checks initial values of Internal variables and writes their compact JSON. ValidInitial runs one
 * InitialWalk over the tree, which stops at the first broken shape rule, key rule from keyValid,
 * or running total of scalars or bytes. The bytes it counts are those of compact JSON, with
 * strings quoted through the same kRaw options that JSON writes with. ScalarValid and keyValid
 * judge one scalar or one key on its own.
 */
#include "core/internalstate/value.h"

#include <algorithm>
#include <vector>

#include "core/base/text.h"
#include "core/json/number.h"
#include "core/json/write.h"
#include "core/opcua/scalar.h"

namespace internalstate {

namespace {

// Shared by JSON and by InitialWalk's byte count, so the budget counts escapes exactly as they are
// written.
constexpr json::WriteOptions kRaw{.escape_html = false, .escape_line_separators = false};

// Deeper trees than this are no initial values; it also stops a walk around a cycle.
constexpr int kMaxWriteDepth = 1000;

// The depth-first walk of ValidInitial, counting scalars and the bytes of the compact JSON.
class InitialWalk {
 public:
  // Answers false at the first refusal. The root is at depth 0, so in an eight-deep nest the
  // scalar sits at depth 8 and passes, while one level deeper fails kMaxDepth.
  bool Walk(const json::Value& v, int depth) {
    if (depth > kMaxDepth) return false;
    switch (v.type()) {
      case json::Type::kNull:
        return false;
      case json::Type::kNumber: {
        std::optional<double> d = json::FiniteNumber(v);
        if (!d) return false;
        scratch_.clear();
        // Counted as the length of the formatted double, not of the token as parsed.
        json::AppendDouble(scratch_, *d);
        Count(scratch_.size());
        break;
      }
      case json::Type::kString:
        if (base::UTF16Length(v.Str()) > kMaxStringUnits) return false;
        Count(QuotedLength(v.Str()));
        break;
      case json::Type::kBool:
        Count(v.AsBool() ? 4 : 5);
        break;
      case json::Type::kObject: {
        const json::Object& obj = v.Obj();
        // A container already on the current path means the tree holds itself. Identities are
        // pushed before the children and popped after them, so the same container met twice side
        // by side passes.
        if (obj.empty() || obj.size() > kMaxObjectEntries || Visiting(v)) return false;
        bytes_ += 2;
        visiting_.push_back(v.Identity());
        for (const json::Member& m : obj) {
          if (!keyValid(m.Key())) return false;
          // The quoted key plus a colon and a separator. The total is checked before descending,
          // so an oversized key stops the walk at once.
          bytes_ += QuotedLength(m.Key()) + 2;
          if (bytes_ > kMaxBytes || !Walk(m.value, depth + 1)) return false;
        }
        visiting_.pop_back();
        break;
      }
      case json::Type::kArray: {
        const json::Array& arr = v.Arr();
        if (arr.empty() || arr.size() > kMaxArrayElements || Visiting(v)) return false;
        // The two brackets plus one byte per element for separators.
        bytes_ += 2 + arr.size();
        visiting_.push_back(v.Identity());
        for (const json::Value& item : arr) {
          if (!Walk(item, depth + 1)) return false;
        }
        visiting_.pop_back();
        break;
      }
    }
    return scalars_ <= kMaxScalars && bytes_ <= kMaxBytes;
  }

 private:
  void Count(size_t bytes) {
    ++scalars_;
    bytes_ += bytes;
  }
  bool Visiting(const json::Value& v) const {
    return std::find(visiting_.begin(), visiting_.end(), v.Identity()) != visiting_.end();
  }
  size_t QuotedLength(std::string_view s) {
    scratch_.clear();
    json::AppendQuoted(scratch_, s, kRaw);
    return scratch_.size();
  }

  size_t scalars_ = 0;
  size_t bytes_ = 0;
  std::vector<const void*> visiting_;
  std::string scratch_;
};

}  // namespace

std::string JSON(const json::Value& v) {
  std::string out;
  json::Writer w(out, kRaw);
  if (json::WriteDoubleTree(w, v, kMaxWriteDepth) != json::TreeFault::kNone || !w.Finish()) {
    return {};
  }
  return out;
}

bool ValidInitial(const json::Value& v) { return InitialWalk().Walk(v, 0); }

bool ScalarValid(const json::Value& v, std::string_view data_type) {
  if (v.IsString() && base::UTF16Length(v.Str()) > kMaxStringUnits) return false;
  return opcua::ProjectScalarMatches(v, data_type);
}

bool keyValid(std::string_view key) {
  if (key.empty() || base::UTF16Length(key) > kMaxKeyUnits) return false;
  if (base::IsUnicodeSpace(base::DecodeRune(key, 0).cp) ||
      base::IsUnicodeSpace(base::DecodeLastRune(key, key.size()).cp)) {
    return false;
  }
  if (key == "__proto__" || key == "prototype" || key == "constructor") return false;
  for (char c : key) {
    // The cast keeps UTF-8 bytes of 0x80 and above, which are negative where char is signed, from
    // being taken as control characters.
    if (c == '.' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace internalstate
