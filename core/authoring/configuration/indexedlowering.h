// The lowering of indexed sources into what a panel can evaluate: a source whose indices are all
// constant becomes the member parameter it names; every other one becomes a generated parameter
// that stands for a reference of the runtime reference table, with one case per element or leaf
// that it can select.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr size_t kMaxIndexedKeys = 256;
inline constexpr size_t kMaxNestedCasesTotal = 10000;

inline constexpr char kTooManyIndexedReferences[] = "Too many indexed references (maximum 256)";
inline constexpr char kNestedCaseBudget[] = "Nested reference case budget exceeded";
inline constexpr char kMissingIndexedOperand[] =
    "Indexed reference missing from canonical operand table";
inline constexpr char kChooseOneVariableTarget[] = "Choose one variable target";

// Whether `a` sorts before `b` by their UTF-16 code units (a prefix first).
bool utf16Less(std::string_view a, std::string_view b);

// The id of the member parameter that an element source with a constant index names:
// `parameterID`, ".", the index as the shortest plain decimal (negative zero as "0") and, when
// `memberPath` is not empty, "." and the path with every "[n]" written ".n" (a leading "." of
// that form dropped).
std::string constantIndexedID(std::string_view parameterID, double index,
                              std::string_view memberPath);

// Lowers the indexed sources of `document` in place (see the file comment); whether it held any.
// A failure leaves the document partly changed: the caller drops it.
base::Result<bool> lowerIndexedDocument(json::Value& document);

// Makes lowerIndexedAuthoring run lowerIndexedDocument.
void registerIndexedLowering();

}  // namespace authoring
