/*
 * Checks the settings parts of a project document and returns the first failure as a status
 * carrying the member's path and message. Each object kind is described by a table of field rules
 * handed to CheckCatalogFields or CheckFields. Their last argument makes the table strict, so
 * undeclared members fail, or lenient. validateProjectSettings runs the checks in a fixed order,
 * and recipe storage is matched against the ids in the document's machines list.
 */
#include "core/projectsource/internal/settings.h"

#include <string>
#include <unordered_set>

#include "core/projectsource/internal/fields.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/patterns.h"

namespace projectsource {

namespace {

using enum SourceKind;

// Members outside the table pass; normalisation keeps exactly these.
constexpr NamedField kProfileFields[] = {
    {"id", {.kind = kId, .required = true}},
    {"name", {.kind = kString, .maximum = 200, .trim = true, .required = true, .nonempty = true}},
    {"transport", {.kind = kString, .choices = "ssh|local"}},
    {"connectorId", {.kind = kId}},
    {"host", {.kind = kString, .maximum = 253}},
    {"sshPort", {.kind = kPort}},
    {"sshUser", {.kind = kString, .maximum = 100}},
    {"hostFingerprint", {.kind = kString, .maximum = 200}},
    {"credentialRef", {.kind = kId}},
    {"lines", {.kind = kIds}},
    {"machines", {.kind = kIds}},
    {"allLines", {.kind = kBool}},
    {"allMachines", {.kind = kBool}},
    {"runtimeRoot", {.kind = kString}},
    {"runtimePlatform",
     {.kind = kString, .choices = "linux-amd64|linux-arm|linux-arm64|windows-amd64"}},
    {"nativeConfigPath", {.kind = kPath, .maximum = 4096}},
};

// Strict: a connection holds nothing else (no password among them).
constexpr NamedField kConnectionFields[] = {
    {"id", {.kind = kId, .required = true}},
    {"name", {.kind = kString, .trim = true, .required = true, .nonempty = true}},
    {"endpointUrl", {.kind = kString}},
    {"securityMode", {.kind = kString, .choices = "None|Sign|SignAndEncrypt"}},
    {"securityPolicy", {.kind = kString}},
    {"username", {.kind = kString, .nullable = true}},
    {"credentialRef", {.kind = kId}},
    {"communication", {.kind = kCommunication}},
};

// Strict.
constexpr NamedField kAppearanceFields[] = {
    {"faviconAssetId", {.kind = kUUID}},
};

// Strict.
constexpr NamedField kBuildFields[] = {
    {"target", {.kind = kString, .choices = "web|native|both"}},
    {"nativeDisplay", {.kind = kString, .choices = "X11|FBDEV"}},
    {"remoteWeb", {.kind = kBool}},
    {"databaseProvider", {.kind = kString, .choices = "sqlite|mysql"}},
};

// Strict; an entry's machineId is not compared with its key.
constexpr NamedField kRecipeStorageFields[] = {
    {"machineId", {.kind = kId}},
    {"mode", {.kind = kString, .choices = "local|external|externalMysql"}},
    {"host", {.kind = kString, .maximum = 253, .nullable = true}},
    {"port", {.kind = kPort}},
    {"database", {.kind = kString, .maximum = 200, .nullable = true}},
    {"username", {.kind = kString, .maximum = 200, .nullable = true}},
    {"credentialRef", {.kind = kId}},
    {"passwordConfigured", {.kind = kBool}},
};

constexpr char kUnknownMachine[] = "Macchina inesistente";
constexpr char kStorageModeRequired[] = "Tipo archivio richiesto";
constexpr char kExternalFieldRequired[] = "Campo richiesto per archivio esterno";
// Appended to the member's name, so createdAt gives "createdAt: testo richiesto".
constexpr char kTextRequired[] = ": testo richiesto";
constexpr char kInvalidRuntimeId[] = "Identificatore Runtime non valido";

// The members of an external store that must hold text, in the order they are checked.
constexpr std::string_view kExternalStoreFields[] = {"host", "database", "credentialRef"};
// The top-level texts, in the order they are checked.
constexpr std::string_view kTopLevelTexts[] = {"description", "createdAt", "updatedAt",
                                               "runtimeProjectId"};

// A present member (null included) against a strict table.
base::Status OptionalFields(const json::Value& document, std::string_view key, SourceFields rules) {
  // An absent member passes, but a present null reaches CheckFields and fails there, as the
  // appearance and build null cases show.
  const json::Value* v = document.Find(key);
  return v ? CheckFields(*v, SourcePath{key}, rules, true) : base::Status();
}

// Absent, null and empty members all count as no text, as the storage cases show.
bool NonEmptyText(const json::Value* v) { return !TextOf(v).empty(); }

base::Status RecipeStorage(const json::Value& document) {
  const json::Value* storage = document.Find("recipeStorage");
  if (!storage) return {};
  const SourcePath path{"recipeStorage"};
  if (!storage->IsObject()) return FailAt(path, kCatalogRequired);
  // Only machines entries with a string id contribute. The views point into document, which
  // outlives the set.
  std::unordered_set<std::string_view> machines;
  for (const json::Value& m : ListOf(document.Find("machines"))) {
    if (const json::Value* id = m.Find("id"); id && id->IsString()) machines.insert(id->Str());
  }
  for (const json::Member& m : storage->Obj()) {
    const SourcePath entry = path / m.Key();
    // The key is checked before the entry's members, so an unknown machine is reported even when
    // its members are also wrong.
    if (!machines.contains(m.Key())) return FailAt(entry, kUnknownMachine);
    // The table runs before the mode check, so an entry holding only port 0 fails at port, not at
    // mode.
    if (base::Status s = CheckFields(m.value, entry, kRecipeStorageFields, true); !s) return s;
    const json::Value* mode = m.value.Find("mode");
    if (!NonEmptyText(mode)) return FailAt(entry / "mode", kStorageModeRequired);
    // Only local skips the store fields; external and externalMysql both require them.
    if (mode->Str() == "local") continue;
    for (std::string_view name : kExternalStoreFields) {
      // Checked in kExternalStoreFields order, so with host and database given and credentialRef
      // missing, the failure names credentialRef. A null host, allowed by the table, fails here.
      if (!NonEmptyText(m.value.Find(name))) return FailAt(entry / name, kExternalFieldRequired);
    }
  }
  return {};
}

base::Status TopLevelTexts(const json::Value& document) {
  for (std::string_view name : kTopLevelTexts) {
    const json::Value* v = document.Find(name);
    // Absent texts pass; a present null is not a string and fails with the name-prefixed message.
    if (!v) continue;
    if (!v->IsString()) return FailAt(SourcePath{name}, std::string(name) + kTextRequired);
    // Only runtimeProjectId is also matched against the shared identifier pattern; the tests show
    // that 120 characters pass while 121 or none fail.
    if (name == "runtimeProjectId" && !Matches(SharedPatterns().identifier, v->Str())) {
      return FailAt(SourcePath{name}, kInvalidRuntimeId);
    }
  }
  return {};
}

}  // namespace

// The order decides which error a document with several faults reports: profiles, connections,
// appearance, build, recipe storage, then the top-level texts. Profiles are checked leniently and
// connections strictly.
base::Status validateProjectSettings(const json::Value& document) {
  if (base::Status s = CheckCatalogFields(document, "profiles", kProfileFields, false); !s)
    return s;
  if (base::Status s = CheckCatalogFields(document, "connections", kConnectionFields, true); !s) {
    return s;
  }
  if (base::Status s = OptionalFields(document, "appearance", kAppearanceFields); !s) return s;
  if (base::Status s = OptionalFields(document, "build", kBuildFields); !s) return s;
  if (base::Status s = RecipeStorage(document); !s) return s;
  return TopLevelTexts(document);
}

}  // namespace projectsource
