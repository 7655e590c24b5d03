// The numeric metadata lookup: one compilation step's index of the effective presentation behind
// a variable id, a variable reference, a node address or a member path, and what reads it: the
// effective presentation of a Define or linearization field, the raw milliseconds of the
// hold-to-latch roles of an axis and the check of numeric widget presentations.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/authoring/composition/internal/firstkeyindex.h"
#include "core/authoring/engine/texthash.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Refusals of a presentation that would convert a 64-bit integer with a loss of precision.
inline constexpr char kWideScalingRefused[] =
    "Int64/UInt64: scalatura e arrotondamento non disponibili senza perdita di precisione";
inline constexpr char kWideCoordinateRefused[] =
    "Int64/UInt64: la coordinata richiede un binding numerico rappresentabile senza perdita di "
    "precisione";
// The refusal of a hold-to-latch role whose scaling is not Y=X: axis label, axis id, role, axis
// id, role.
inline constexpr char kHoldToLatchScaling[] =
    "Asse %s [%s], ruolo %s (axisBindings.%s.roles.%s.read): TimeHoldToLatch usa millisecondi PLC "
    "(UInt32); la scalatura effettiva deve essere Y=X. L'HMI converte gia i millisecondi in "
    "secondi.";

// One entry of the lookup: a variable (the document's own object), a member path inside it
// (empty for the variable itself) and the data type at that path.
struct numericMetadataEntry {
  json::Value variable;
  std::string path;
  std::string dataType;
};

// The lookup of one compilation step; it reads a snapshot of the document taken when it was made
// and caches every answer, negative ones included.
class numericMetadataLookup {
 public:
  // The entry of `key`, or nullptr.
  const numericMetadataEntry* entry(std::string_view key) const;
  // The effective presentation of `key` (the seven presentation keys), as a new object that
  // shares its values with the cache.
  json::Value metadata(std::string_view key);
  // A Define or linearization field with its effective presentation through `binding` (its
  // "read" and "write" sides) and `overrides`; a field that is neither a number nor a 64-bit
  // integer comes back as it is.
  base::Result<json::Value> field(const json::Value& field, const json::Value& binding,
                                  const json::Value& overrides);
  // Refuses a hold-to-latch role of `axis` whose effective scaling is not Y=X; any other role
  // passes.
  base::Status retentionRawMilliseconds(const json::Value& axis, std::string_view role,
                                        const json::Value& binding);
  // How many keys have been looked up among the signals (a key asked again is answered by the
  // cache).
  size_t signalSearches() const { return signalSearches_; }

 private:
  friend numericMetadataLookup newNumericMetadataLookup(const json::Value& document);
  const json::Value* signal(std::string_view key);

  std::vector<numericMetadataEntry> entries_;
  firstKeyIndex index_;  // lookup key to its entry
  json::Value signals_;
  bool signalsIndexed_ = false;
  firstKeyIndex signalIDs_, signalNodes_;  // first signal by id and by binding address
  std::unordered_map<std::string, json::Value, TextHash, std::equal_to<>> cache_;
  size_t signalSearches_ = 0;
};

// The lookup of `document` (a machine-module document): every variable of its configuration
// under its id, its variable reference and its bound addresses, then its member nodes in byte
// order of their paths; the first registration of a key wins.
numericMetadataLookup newNumericMetadataLookup(const json::Value& document);

// Checks the display form of every variable widget of the document's page layout against the data
// type of its variable and of every case signal of the runtime references it shows.
base::Status validateNumericWidgetPresentations(const json::Value& document);

}  // namespace authoring
