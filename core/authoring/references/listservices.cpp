/*
 * Keeps one process-wide services table in a function-local static; registering overwrites it
 * whole, and the accessor hands it out only once all five function pointers are set.
 */
#include "core/authoring/references/listservices.h"

namespace authoring {

namespace {

listServices& Table() {
  static listServices table;
  return table;
}

}  // namespace

void registerListServices(const listServices& services) { Table() = services; }

base::Result<const listServices*> ListServices() {
  const listServices& t = Table();
  if (t.documentParameters == nullptr || t.configurationParameters == nullptr ||
      t.resolveProperty == nullptr || t.propertyKind == nullptr || t.indexedMember == nullptr) {
    return base::Fail("value-list services are not registered (call RegisterEffects)");
  }
  return &t;
}

}  // namespace authoring
