// Indexed references: sources that select an element of an array variable ("indexed-parameter")
// or a nested leaf of a structure or array variable ("indexed-path") by indices chosen at run
// time, and their analysis into the finite list of leaves that the panel may read or write.
#pragma once

#include <string>
#include <vector>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// One element or leaf that an indexed source can select.
struct indexedCase {
  double Index = 0;             // the element index; a nested leaf's row position
  std::vector<double> Indices;  // a nested leaf's index per index segment
  std::string Node;             // imported leaf: its read node id, as stored
  std::string Write;            // the node id to write; empty when not writable
  json::Value Metadata;         // effective numeric metadata of the element
  json::Value Internal;         // Internal leaf: its leaf record; null otherwise
  std::string ParameterID;      // Internal element or nested leaf: its member parameter id
  bool Writable = false;
};

// The analysis of an indexed source ("indexed-parameter" or "indexed-path").
struct indexedAnalysis {
  json::Value Source;                     // the source as analysed
  std::string Kind;                       // "number", "boolean" or "text"; empty when unresolved
  std::vector<indexedCase> Cases;         // ascending by index (nested: by index tuple)
  bool Writable = false;                  // some case is writable
  json::Value Variable;                   // the array or root variable; null when unknown
  std::string DataType;                   // OPC UA data type of the selected scalar
  std::string Label;                      // what the editor shows for the reference
  std::vector<std::string> Dependencies;  // parameters that the indices read
  json::Value TupleSelection;  // nested: {"version", "selectors", "rows"}; null otherwise
  std::string ConstantID;      // nested with every index constant: the selected leaf id
};

// The analysis of `source` in `document`: strict without a context (an unknown variable fails),
// draft with one (an unknown variable becomes the context's diagnostic). `path` is where the
// source sits; the document is never changed.
base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value& document,
                                                        const json::Value& source,
                                                        validationContext* context,
                                                        const pathView& path);

// The analysis needs the expanded parameter list and the Internal leaves of later stages: the
// configuration stage registers it at start-up (see RegisterEffects). Until then every analysis
// fails with kIndexedAnalysisMissing.
using indexedAnalyzer = base::Result<indexedAnalysis> (*)(const json::Value& document,
                                                          const json::Value& source,
                                                          validationContext* context,
                                                          const pathView& path);
void registerIndexedAnalyzer(indexedAnalyzer run);
inline constexpr char kIndexedAnalysisMissing[] = "Indexed references are not set up";

}  // namespace authoring
