// The copy scope of a history ("scope.json": the earlier projects whose revisions a copy keeps),
// the strict decoding of history records, the sanitised-document test and the rebinding of an
// inherited document. Reading and writing the scope are members of Store (store.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace projecthistory {

inline constexpr char kInvalidScope[] = "invalid history copy scope";
inline constexpr char kInvalidOrigin[] = "invalid history origin";
inline constexpr char kTooManyOrigins[] = "too many history origins";
inline constexpr char kInvalidLock[] = "invalid history compiler lock";
inline constexpr char kUnsupportedLockField[] = "unsupported history compiler lock field";
inline constexpr char kUnsupportedLock[] = "unsupported history compiler lock";
inline constexpr char kInvalidLockMember[] = "invalid history compiler lock member";

inline constexpr char kScopeFile[] = "scope.json";
// Name prefix of the file a scope is written to before it replaces "scope.json".
inline constexpr char kScopeTempPrefix[] = ".scope-";
inline constexpr uint64_t kScopeLimit = 128 << 10;
inline constexpr size_t kMaxOrigins = 1024;

// The record of "scope.json".
struct historyScope {
  int64_t formatVersion = 0;
  std::string projectId;
  std::vector<std::string> origins;
};

// One declared member of a record, and where its value goes: text (null leaves it empty), an
// integer written without fraction or exponent, a list of text, or any JSON value.
struct StrictMember {
  std::string_view key;
  std::variant<std::string*, int64_t*, std::vector<std::string>*, json::Value*> into;
};
// Reads the members of the object `v` into `members`, failing on a value of another type; an
// undeclared member fails when `strict`, else it is skipped.
base::Status readMembers(const json::Value& v, std::span<const StrictMember> members, bool strict);
// Decodes the one JSON object of `bytes` into `members`, refusing undeclared members, values of
// another type and anything but white space after the object; a decoder's reason on failure
// (callers give their own message).
base::Status strictJSON(std::string_view bytes, std::span<const StrictMember> members);

// True when `doc` is exactly its own history form plus a valid compiler lock.
bool safeHistoryDocument(const json::Value& doc);
// A deep copy of `doc` whose texts point at the media of project `to` where they pointed at
// those of `from`, and whose "id" is `to`.
json::Value rebindHistory(const json::Value& doc, std::string_view to, std::string_view from);

}  // namespace projecthistory
