// Store::Install and the reads of retained recipes.
#include "core/compilerstore/installation.h"
#include "core/compilerstore/store.h"

namespace compilerstore {

void Write(json::Writer& w, const Installation& r) {
  w.BeginObject();
  w.Field("digest", r.digest);
  w.Field("directory", r.directory);
  w.FieldInt("linkedFiles", r.linkedFiles);
  w.FieldInt("copiedFiles", r.copiedFiles);
  w.Key("existing");
  w.Bool(r.existing);
  w.FieldInt("materializeMillis", r.materializeMillis);
  w.FieldInt("verifyMillis", r.verifyMillis);
  w.EndObject();
}

base::Status Store::Install(const base::Context&, const Recipe&, Installation&) const {
  return base::Fail("todo");
}
base::Status Store::ExportLegacyPayload(const base::Context&, const Recipe&,
                                        const std::string&) const {
  return base::Fail("todo");
}
base::Result<Recipe> Store::ReadRecipe(const base::Context&, std::string_view) const {
  return base::Fail("todo");
}
base::Result<Recipe> Store::RecipeForComponent(const base::Context&, std::string_view,
                                               std::string_view) const {
  return base::Fail("todo");
}

}  // namespace compilerstore
