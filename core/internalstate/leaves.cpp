/*
 * Turns a variable's Internal initial value into its typed scalar leaves. Leaves first checks the
 * root's data type and identity, then for a structure resolves the type's typed members, checking
 * that their paths are unique and that each untyped one groups others. Expander then walks the
 * JSON value, giving each scalar a path relative to its array element and matching it against
 * those members. Leaves finally validates each scalar, assigns its storage id and sorts by path.
 */
#include "core/internalstate/leaves.h"

#include <algorithm>
#include <set>

#include "core/base/pattern.h"
#include "core/internalstate/path.h"
#include "core/internalstate/value.h"

namespace internalstate {

namespace {

const RE2& RootID() {
  // Eight to 120 characters in all: a lower-case letter and 7 to 119 more.
  static const RE2& re = base::MustCompile(R"re(^[a-z][A-Za-z0-9._-]{7,119}$)re");
  return re;
}

// True when `rel` is `path` followed by exactly one index token.
bool IndexedMember(std::string_view rel, std::string_view path) {
  // Three extra bytes is the shortest index, "[0]". For path "limits", "limits[12]" passes, while
  // "limits[01]", "limits[]" and "limits[0].x" fail.
  if (rel.size() < path.size() + 3 || rel.substr(0, path.size()) != path) return false;
  std::string_view index = rel.substr(path.size());
  if (index.front() != '[' || index.back() != ']') return false;
  index = index.substr(1, index.size() - 2);
  if (index.size() > 1 && index[0] == '0') return false;
  return std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Appends the index step "[i]" to a leaf path.
void AppendIndex(std::string& path, size_t i) {
  path += '[';
  path += std::to_string(i);
  path += ']';
}

// Expands values into leaves: a whole value of a scalar variable, or the scalars of a structure
// matched against the typed members of its type.
class Expander {
 public:
  Expander(const Parameter& p, std::vector<const Member*> typed)
      : p_(p), typed_(std::move(typed)) {}

  base::Status Expand(const json::Value& v, const std::string& prefix) {
    // A scalar or array-element root becomes one leaf whose path is the prefix: "" for a scalar,
    // "[2]" for an element.
    if (!p_.Structured) {
      leaves_.push_back({prefix, p_.DataType, {}, v});
      return {};
    }
    if (!v.IsObject()) return base::Fail(kObjectInitial);
    // Checks that each typed member is present and has the right shape before the walk, so a
    // missing one is reported even though the walk would find no extra key.
    for (const Member* m : typed_) {
      const json::Value* at = atPath(v, m->Path);
      if (m->IsArray) {
        if (at == nullptr || !at->IsArray()) {
          return base::Fail("missing internal array member " + m->Path);
        }
      } else if (at == nullptr || at->IsArray() || at->IsObject()) {
        return base::Fail("missing internal scalar member " + m->Path);
      }
    }
    std::string rel;
    return Walk(v, rel, prefix);
  }

  std::vector<Leaf>& leaves() { return leaves_; }

 private:
  // Builds the relative path in place, with "." between keys and "[i]" for elements; resize(mark)
  // drops each step before the next sibling.
  base::Status Walk(const json::Value& v, std::string& rel, const std::string& prefix) {
    const size_t mark = rel.size();
    if (v.IsObject()) {
      for (const json::Member& m : v.Obj()) {
        if (!rel.empty()) rel += '.';
        rel += m.Key();
        if (auto ok = Walk(m.value, rel, prefix); !ok) return ok;
        rel.resize(mark);
      }
      return {};
    }
    if (v.IsArray()) {
      const json::Array& items = v.Arr();
      for (size_t i = 0; i < items.size(); ++i) {
        AppendIndex(rel, i);
        if (auto ok = Walk(items[i], rel, prefix); !ok) return ok;
        rel.resize(mark);
      }
      return {};
    }
    // Only typed members match, so a scalar at a grouping path such as "motor", or inside a nested
    // list, is reported as unknown.
    for (const Member* m : typed_) {
      if (m->IsArray ? IndexedMember(rel, m->Path) : rel == m->Path) {
        // The StorageID field stays empty until Leaves fills it.
        leaves_.push_back({prefix.empty() ? rel : prefix + "." + rel, m->DataType, {}, v});
        return {};
      }
    }
    return base::Fail("unknown internal member " + rel);
  }

  const Parameter& p_;
  std::vector<const Member*> typed_;
  std::vector<Leaf> leaves_;
};

// The typed members of the parameter's variable type, after checking the type's layout.
base::Result<std::vector<const Member*>> TypedMembers(const Parameter& p,
                                                      const std::vector<Type>& types) {
  auto type =
      std::find_if(types.begin(), types.end(), [&](const Type& t) { return t.ID == p.TypeID; });
  if (type == types.end()) return base::Fail(kTypeUnresolved);
  std::vector<const Member*> typed;
  std::set<std::string_view> seen;
  for (const Member& m : type->Members) {
    // Any path Tokens refuses, such as "a..b", and any repeated path both give the same error.
    if (!Tokens(m.Path) || !seen.insert(m.Path).second) return base::Fail(kMemberPaths);
    if (!m.DataType.empty()) {
      typed.push_back(&m);
      continue;
    }
    // An untyped member is allowed only as a non-array prefix of another member: "motor" groups
    // "motor.speed" or "motor[0]", but not "motorway.x".
    const bool grouping =
        !m.IsArray && std::any_of(type->Members.begin(), type->Members.end(), [&](const Member& o) {
          return o.Path.size() > m.Path.size() && o.Path.starts_with(m.Path) &&
                 (o.Path[m.Path.size()] == '.' || o.Path[m.Path.size()] == '[');
        });
    if (!grouping) return base::Fail(kMemberTypeUnresolved);
  }
  if (typed.empty()) return base::Fail(kNoTypedMembers);
  return typed;
}

}  // namespace

bool ValidRootID(std::string_view id) {
  return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), RootID());
}

std::string StorageID(std::string_view root_id, std::string_view leaf_path) {
  // The published 128-bit FNV parameters.
  constexpr unsigned __int128 kOffset =
      (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  // Multiplication wraps modulo 2^128 through the unsigned 128-bit type.
  constexpr unsigned __int128 kPrime = (static_cast<unsigned __int128>(1) << 88) | 0x13B;
  unsigned __int128 h = kOffset;
  auto add = [&](std::string_view bytes) {
    for (char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= kPrime;
    }
  };
  add(root_id);
  add(std::string_view("\0", 1));
  add(leaf_path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kLeafPrefix);
  // 32 nibbles, from the top four bits down.
  for (int shift = 124; shift >= 0; shift -= 4) out += kHex[static_cast<unsigned>(h >> shift) & 15];
  return out;
}

base::Result<std::vector<Leaf>> Leaves(const Parameter& p, const std::vector<Type>& types) {
  // Checks run in this order, so each refusal names the first broken rule.
  if (p.Structured && p.DataType != "String") return base::Fail(kStructuredRoot);
  if (!p.Internal || !ValidRootID(p.Internal->ID) || !ValidInitial(p.Internal->InitialValue)) {
    return base::Fail(kInvalidIdentity);
  }
  std::vector<const Member*> typed;
  if (p.Structured) {
    base::Result<std::vector<const Member*>> members = TypedMembers(p, types);
    if (!members) return std::unexpected(std::move(members.error()));
    typed = std::move(*members);
  }

  Expander expander(p, std::move(typed));
  const json::Value& initial = p.Internal->InitialValue;
  if (p.IsArray) {
    if (!initial.IsArray()) return base::Fail(kArrayInitial);
    const json::Array& items = initial.Arr();
    for (size_t i = 0; i < items.size(); ++i) {
      std::string prefix;
      AppendIndex(prefix, i);
      if (auto ok = expander.Expand(items[i], prefix); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
  } else if (auto ok = expander.Expand(initial, ""); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  std::vector<Leaf>& leaves = expander.leaves();
  for (Leaf& leaf : leaves) {
    // Validation runs before the budget check, so a bad leaf is reported even when there are too
    // many leaves.
    if (leaf.Path.size() > kMaxPathBytes || !ScalarValid(leaf.Value, leaf.DataType)) {
      return base::Fail("internal leaf " + leaf.Path + " does not match " + leaf.DataType);
    }
    // A scalar root keeps the record's own id; any other leaf gets a hashed id.
    leaf.StorageID = leaf.Path.empty() ? p.Internal->ID : StorageID(p.Internal->ID, leaf.Path);
  }
  if (leaves.size() > kMaxLeaves) return base::Fail(kLeafBudget);
  // Byte order puts "[10]" before "[1]" because '0' sorts below ']'.
  std::sort(leaves.begin(), leaves.end(),
            [](const Leaf& a, const Leaf& b) { return a.Path < b.Path; });
  // leaves names the expander's vector, so the move avoids a copy.
  return std::move(leaves);
}

}  // namespace internalstate
