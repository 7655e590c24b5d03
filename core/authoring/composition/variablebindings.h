// Variable bindings: variable references ("variable://id#member") turned into the OPC UA node
// addresses of the configuration builder, the addresses of array elements and structure members
// composed from their root, the resolved copy of the builder and the field bindings generated for
// the members of structures and the referenced elements of scalar arrays.
//
// `document` is a machine-module document: its options.configuration holds the variables
// ("parameters", "variableTypes"), its privateOptions.configurationBuilder the addresses
// ("fieldBindings", "variableMemberNodes"). Nothing is cached between calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/builder/builderscope.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The error of a variable bound to another variable reference ("%s" is the variable id).
inline constexpr char kVariableRootNotAddress[] = "variable %s root must be an OPC UA address";

// `member` (trimmed, leading dots removed) appended to `base` (trimmed): "#member" or ".member"
// on a variable reference, ".member" on a string node address, each name in double quotes when
// the address holds one; empty when either is empty, the base is no string node address or the
// member holds ";" or a double quote, which the address syntax cannot carry.
std::string appendMember(std::string_view base, std::string_view member);
// "[n]" appended to `base` for a whole, finite, non-negative number `index` (any number form): to
// a variable reference (after "#" when it has none) or to a trimmed string node address; empty
// otherwise.
std::string appendArray(std::string_view base, const json::Value* index);

// The node address `text` stands for, for reading or (`write`) for writing: `text` itself when it
// is no variable reference; empty for an Internal variable or one without a binding. A reference
// to a variable the configuration does not declare fails with an Issue whose message is
// kUnknownVariable followed by the id, its code kMissingVariableCode, its path empty.
base::Result<std::string> resolveVariableNode(const json::Value& document, std::string_view text,
                                              bool write);
// A deep copy of the field binding with the "nodeId" of its "read" resolved for reading and that
// of its "write" (the read one when it has none) for writing.
base::Result<json::Value> resolveFieldBinding(const json::Value& document,
                                              const json::Value& binding);
// The builder with every variable reference resolved (for writing below a key "write" and as the
// value of "writeNodeId"), normalised by the contract, with its field bindings resolved from
// `builder`'s own and the member aliases of recipe bindings to whole variables.
base::Result<json::Value> resolvedBuilder(const json::Value& document, const json::Value& builder);
// Stores in `builder`'s "fieldBindings" one binding per referenced element of each scalar array
// and per scalar member of each structure of the document's configuration, under the element's
// or member's expanded id. `ids` count as referenced (see expandedConfigParameters). On failure
// the bindings stored before it stay.
base::Status expandVariableBindings(const json::Value& document, json::Value& builder,
                                    const std::vector<std::string>& ids);
// The document's stored builder (privateOptions.configurationBuilder, an empty one when absent)
// resolved as resolvedBuilder does, with the bindings expandVariableBindings adds for no extra ids:
// what a pass reads the node addresses of concrete variables from.
base::Result<json::Value> storedExpandedBuilder(const json::Value& document);

// Resolves many references of one document: the variables are indexed once. The document must
// outlive it unchanged.
class variableResolver {
 public:
  explicit variableResolver(const json::Value& document);
  ~variableResolver();
  variableResolver(const variableResolver&) = delete;
  variableResolver& operator=(const variableResolver&) = delete;

  // As resolveVariableNode.
  base::Result<std::string> resolve(std::string_view text, bool write) const;
  // As resolveFieldBinding.
  base::Result<json::Value> fieldBinding(const json::Value& binding) const;

 private:
  struct index;
  std::unique_ptr<index> index_;
};

}  // namespace authoring
