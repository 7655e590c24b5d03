/*
 * Holds the indexed analyzer that a later stage registers and forwards each analysis to it,
 * failing with kIndexedAnalysisMissing until one is registered. An atomic pointer lets
 * registration and lookup run on different threads.
 */
#include "core/authoring/references/indexed.h"

#include <atomic>

namespace authoring {

namespace {
std::atomic<indexedAnalyzer> registered{nullptr};
}  // namespace

// A later registration replaces the earlier one.
void registerIndexedAnalyzer(indexedAnalyzer run) { registered.store(run); }

base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value& document,
                                                        const json::Value& source,
                                                        validationContext* context,
                                                        const pathView& path) {
  // The pointer is loaded once, so a single call uses one analyzer from start to end.
  indexedAnalyzer run = registered.load();
  if (run == nullptr) return base::Fail(kIndexedAnalysisMissing);
  return run(document, source, context, path);
}

}  // namespace authoring
