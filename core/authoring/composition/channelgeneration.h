// Two steps of the composition pipeline on the projected (version-1) configuration of a working
// document: the fields of linearization and axis Define blocks rewritten with their bindings and
// inherited presentation, and the generated signals and commands of page fields, function blocks,
// shortcuts and parameters, in that order.
#pragma once

#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

class numericMetadataLookup;

// Refusals of blocks that name a resource the configuration lacks ("%s" the id).
inline constexpr char kUnknownLinearization[] = "unknown linearization %s";
inline constexpr char kUnknownDefineAxis[] = "unknown Define axis %s";

// Rewrites the fields of every linearization and Define block of the document's projected
// configuration in place; the bindings of linearization fields replace those of the block's old
// fields in `workingBuilder`'s "fieldBindings".
base::Status ComposeBlockFields(const contract& c, json::Value& document,
                                const json::Value& parsedBuilder, json::Value& workingBuilder,
                                numericMetadataLookup& lookup);

// The generated records, in generation order, and the parameters they were made for.
struct generatedChannels {
  json::Value signals;
  json::Value commands;
  json::Value parameters;  // with default decimals filled in on copies
};
// Generates the channels of the document's projected configuration; the button references of an
// earlier compilation are rebuilt in the document's runtime reference table.
base::Result<generatedChannels> GenerateChannels(json::Value& document,
                                                 const json::Value& parsedBuilder,
                                                 const json::Value& workingBuilder,
                                                 const std::vector<std::string>& nestedLookups);

}  // namespace authoring
