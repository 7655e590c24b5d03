#include "core/authoring/references/indexed.h"

namespace authoring {

base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value&,
                                                        const json::Value& source,
                                                        validationContext*, const pathView&) {
  return indexedAnalysis{source, "", json::Value(), false};
}

}  // namespace authoring
