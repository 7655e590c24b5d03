/*
 * Holds one process-wide table of service functions: registerBuilderServices replaces it whole,
 * and BuilderServices returns it only once both function pointers are set.
 */
#include "core/authoring/builder/builderservices.h"

namespace authoring {

namespace {

builderServices& Table() {
  static builderServices table;
  return table;
}

}  // namespace

void registerBuilderServices(const builderServices& services) { Table() = services; }

base::Result<const builderServices*> BuilderServices() {
  const builderServices& t = Table();
  // A table with either pointer still null counts as never registered.
  if (t.catalogListSource == nullptr || t.lowerLocalButtons == nullptr) {
    return base::Fail("page-builder services are not registered (call RegisterEffects)");
  }
  return &t;
}

}  // namespace authoring
