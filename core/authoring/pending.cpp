/*
 * Definitions that accept everything: column refinement succeeds, the builder override returns the
 * widget unchanged, the indexed analysis returns the source unresolved, and every list value kind
 * is "unknown".
 */
#include "core/authoring/internal/pending.h"

#include "core/json/member.h"

namespace authoring {

base::Status refineValueListColumns(const json::Value*, const pathView&) { return {}; }

base::Result<json::Value> applyBuilderOverride(const json::Value& widget, const json::Value&) {
  return widget;
}

base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value&,
                                                        const json::Value& source,
                                                        validationContext*, const pathView&) {
  return indexedAnalysis{source, "", json::Value(), false};
}

base::Result<std::string> listAuthoringValueKindWithContext(const json::Value&, const json::Value&,
                                                            validationContext*, const pathView&) {
  // Always the same kind, whatever document or source is given.
  return std::string("unknown");
}

}  // namespace authoring
