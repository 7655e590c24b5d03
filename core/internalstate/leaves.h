// Internal variables and their typed scalar leaves: every scalar of an Internal value, with its
// path, its data type and the storage id under which the panel keeps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace internalstate {

// Errors of Leaves; "%s" stands for a member path, or a leaf path and a data type.
inline constexpr char kStructuredRoot[] =
    "Internal structured roots require String catalog placeholders";
inline constexpr char kInvalidIdentity[] = "invalid internal initial value or identity";
inline constexpr char kTypeUnresolved[] = "internal structure type unresolved";
inline constexpr char kMemberPaths[] = "internal member paths must be unique and canonical";
inline constexpr char kMemberTypeUnresolved[] = "internal member type unresolved";
inline constexpr char kNoTypedMembers[] = "internal structure requires typed members";
inline constexpr char kArrayInitial[] = "internal array initial value must be an array";
inline constexpr char kObjectInitial[] = "internal structure initial value must be an object";
inline constexpr char kLeafBudget[] = "internal leaf budget exceeded";

// Most leaves one Internal variable may have.
inline constexpr size_t kMaxLeaves = 4096;
// Prefix of the storage id of a leaf below a root variable.
inline constexpr char kLeafPrefix[] = "internal-leaf-";

// The Internal record of a variable, or of one of its leaves.
struct Variable {
  std::string ID;            // "id"; a root's matches ^[a-z][A-Za-z0-9._-]{7,119}$
  json::Value InitialValue;  // "initialValue"
  bool Retentive = false;    // "retentive": the panel keeps the value across restarts
  std::string RootID;        // "rootId", left out when empty: the root variable of a leaf
  std::string Path;          // "path", left out when empty: the leaf's member path
};

// One member of a variable type; an empty DataType groups the members below it.
struct Member {
  std::string Path;      // "path"
  std::string DataType;  // "dataType": an OPC UA scalar type name, or empty
  bool IsArray = false;  // "isArray"
};

// A variable type: the layout of structured values.
struct Type {
  std::string ID;               // "id"
  std::vector<Member> Members;  // "members"
};

// What leaf expansion reads of a variable.
struct Parameter {
  std::string ID;                    // "id"
  std::string DataType;              // "dataType"
  std::string TypeID;                // "typeId": the variable type of a structured variable
  bool Structured = false;           // "structured"
  bool IsArray = false;              // "isArray"
  std::optional<Variable> Internal;  // "internal"
};

// One typed scalar of an Internal value.
struct Leaf {
  std::string Path;       // "path": empty for a scalar root
  std::string DataType;   // "dataType"
  std::string StorageID;  // "storageId"
  json::Value Value;      // the scalar itself (never written to JSON)
};

// Whether `id` matches the pattern of a root variable's Internal id.
bool ValidRootID(std::string_view id);

// "internal-leaf-" and the 32 lower-case hexadecimal digits of the 128-bit FNV-1a hash of the
// bytes of `root_id`, one zero byte and `leaf_path`, most significant byte first.
std::string StorageID(std::string_view root_id, std::string_view leaf_path);

// The leaves of `p`'s Internal value, sorted by path in byte order: one with an empty path
// stored under the record's own id for a scalar, "[i]" per element of an array, the member paths
// of the variable type (from `types`) for a structure, "[i]." and a member path for an array of
// structures.
base::Result<std::vector<Leaf>> Leaves(const Parameter& p, const std::vector<Type>& types);

}  // namespace internalstate
