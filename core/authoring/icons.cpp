/*
 * Parses a project's icon library and compiles machine documents with those icons merged into
 * their configuration. ParseIconLibrary normalises the list through the contract and rejects
 * repeated ids. CompileGraphicalWithResources clones the document, merges the icons into the
 * clone's configuration with mergeProjectIcons, compiles, then puts the configuration's own icon
 * list back into the compiled output. Each entry point without a contract uses the shared one and
 * returns its load error if it has one.
 */
#include "core/authoring/icons.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/authoring/composition/pipeline.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/leafschema.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/stages.h"
#include "core/json/member.h"

namespace authoring {

namespace {

constexpr char kExpectedLibrary[] = "Expected project icon library";
constexpr char kDuplicateIcon[] = "Duplicate project icon";
constexpr char kConflictingIcon[] = "Conflicting project icon ";
constexpr char kConflictingIconUnnamed[] = "Conflicting project icon";

}  // namespace

base::Result<json::Value> ParseIconLibrary(const json::Value& value) {
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return ParseIconLibrary(*c, value);
}

base::Result<json::Value> ParseIconLibrary(const contract& c, const json::Value& value) {
  RegisterEffects();
  // Effects are registered before every parse; the parsed root must then be a list.
  auto parsed = c.parseRoot("projectIconLibrarySchema", value);
  if (!parsed) return parsed;
  if (!parsed->IsArray()) return Fail({}, kExpectedLibrary);
  std::unordered_set<std::string_view> ids;
  const json::Array& icons = parsed->Arr();
  for (size_t i = 0; i < icons.size(); ++i) {
    // The id views point into `parsed`, which lives until the function returns; a repeat fails at
    // the index of its second entry.
    if (!ids.insert(json::TextMember(&icons[i], "id")).second) {
      return Fail({static_cast<int64_t>(i), "id"}, kDuplicateIcon);
    }
  }
  return parsed;
}

base::Status mergeProjectIcons(json::Value& configuration, const json::Value& icons,
                               bool namedConflict) {
  // Obj() requires the configuration to be an object; its own list may be missing or no list,
  // which listOf reads as empty.
  const json::Value* own = configuration.Obj().Find("iconLibrary");
  json::Value merged = json::Value::NewArray();
  std::unordered_map<std::string, size_t> first;  // the first merged entry of each id
  for (const json::Value& entry : listOf(own)) {
    // Only object entries are indexed, and try_emplace keeps the first index when the own list
    // repeats an id; every own entry, object or not, is kept in order.
    if (entry.IsObject())
      first.try_emplace(std::string(json::TextMember(&entry, "id")), merged.Arr().size());
    merged.Arr().push_back(entry);
  }
  for (const json::Value& icon : listOf(&icons)) {
    std::string id(json::TextMember(&icon, "id"));
    auto it = first.find(id);
    if (it == first.end()) {
      // A new project icon is indexed too, so a later project icon with the same id is compared
      // against it.
      first.emplace(id, merged.Arr().size());
      merged.Arr().push_back(icon.Clone());
    } else if (!schemaEqual(merged.Arr()[it->second], icon)) {
      return Fail({"options", "configuration", "iconLibrary"},
                  namedConflict ? kConflictingIcon + id : kConflictingIconUnnamed);
    }
  }
  configuration.Obj().Set("iconLibrary", std::move(merged));
  return {};
}

base::Result<json::Value> CompileGraphicalWithResources(const json::Value& document,
                                                        const json::Value& library,
                                                        const json::Value& icons) {
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return CompileGraphicalWithResources(*c, document, library, icons);
}

base::Result<json::Value> CompileGraphicalWithResources(const contract& c,
                                                        const json::Value& document,
                                                        const json::Value& library,
                                                        const json::Value& icons) {
  RegisterEffects();
  // With no project icons the document is compiled as given, without a copy.
  if (listOf(&icons).empty()) return compileGraphicalWithLibrary(c, document, library);
  // The merge writes into a clone, so the caller's document is not changed.
  auto copy = cloneJSON(document);
  if (!copy) return copy;
  json::Value* options = copy->IsObject() ? copy->Obj().Find("options") : nullptr;
  json::Value* configuration =
      options != nullptr && options->IsObject() ? options->Obj().Find("configuration") : nullptr;
  if (configuration == nullptr || !configuration->IsObject()) {
    return compileGraphicalWithLibrary(c, *copy, library);
  }
  const json::Value* own = configuration->Obj().Find("iconLibrary");
  // The own list is saved before the merge replaces it, and `had` tells a missing list apart from
  // a present one.
  const json::Value remembered = own != nullptr ? *own : json::Value();
  const bool had = own != nullptr;
  if (base::Status s = mergeProjectIcons(*configuration, icons, true); !s) {
    return std::unexpected(s.error());
  }
  auto compiled = compileGraphicalWithLibrary(c, *copy, library);
  if (!compiled) return compiled;
  json::Value* out = compiled->IsObject() ? compiled->Obj().Find("options") : nullptr;
  out = out != nullptr && out->IsObject() ? out->Obj().Find("configuration") : nullptr;
  if (out != nullptr && out->IsObject()) {
    if (had) {
      // The compiled configuration gets its own list back, or loses the member when it had none,
      // so the project icons do not remain in the output.
      out->Obj().Set("iconLibrary", remembered.Clone());
    } else {
      out->Obj().Erase("iconLibrary");
    }
  }
  return compiled;
}

}  // namespace authoring
