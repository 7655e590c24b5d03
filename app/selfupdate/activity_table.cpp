/*
 * Keeps a mutex-guarded table of in-flight HTTP requests and turns request paths and job kinds
 * into the labels an update activity shows. Track adds an entry under a fresh "request-" id, marks
 * it background or not from its method and path, and returns a closure that removes it.
 * BackgroundCount and Foreground both read that table: the first lets the busy test discount
 * background requests, the second feeds the activity list. WriteActivity turns one entry into a
 * JSON object.
 */
#include "app/selfupdate/activity_table.h"

#include <utility>

#include "core/base/forms.h"
#include "core/base/random.h"

namespace app {
namespace {

constexpr std::string_view kSharedPrefix = "/api/shared-projects/";

}  // namespace

void WriteActivity(json::Writer& w, const ostrelUpdateActivity& a) {
  // Empty text fields are left out, as are false detachable and outcomeUnknown flags; id, label,
  // state and cancellable are always written.
  auto optional = [&w](std::string_view key, const std::string& text) {
    if (!text.empty()) w.Field(key, text);
  };
  w.BeginObject();
  w.Field("id", a.ID);
  w.Field("label", a.Label);
  optional("project", a.Project);
  optional("profile", a.Profile);
  optional("connector", a.Connector);
  w.Field("state", a.State);
  optional("problem", a.Problem);
  w.FieldBool("cancellable", a.Cancellable);
  if (a.Detachable) w.FieldBool("detachable", true);
  optional("detachToken", a.DetachToken);
  optional("mode", a.Mode);
  optional("auditId", a.AuditID);
  if (a.Unknown) w.FieldBool("outcomeUnknown", true);
  w.EndObject();
}

std::string_view RequestLabel(std::string_view path) {
  // The first match wins: any path containing "/jobs" gets this label, even one under the
  // shared-projects prefix.
  if (path.find("/jobs") != std::string_view::npos) return "Avvio o arresto operazione";
  if (path.starts_with("/api/compiler-downloads/")) return "Download compilatore";
  if (path.starts_with(kSharedPrefix)) {
    if (path.ends_with("/push")) return "Invio modifiche collaborative";
    if (path.ends_with("/pull")) return "Ricezione modifiche collaborative";
    if (path.ends_with("/checkout") || path.ends_with("/local-copy")) {
      return "Creazione copia locale";
    }
    return "Sincronizzazione progetto";
  }
  if (path.starts_with("/api/projects")) return "Salvataggio o apertura progetto";
  if (path.find("/credentials") != std::string_view::npos) return "Configurazione credenziali";
  return "Operazione Ostrel";
}

std::string_view JobLabel(std::string_view kind) {
  static const std::map<std::string_view, std::string_view> kLabels = {
      {"build", "Compilazione"},
      {"deploy", "Pubblicazione"},
      {"package", "Preparazione pacchetto"},
      {"preview", "Prova"},
      {"validate", "Verifica progetto"},
      {"manager-update", "Aggiornamento Runtime Manager"},
      {"manager-recover", "Recupero Runtime Manager"},
  };
  auto it = kLabels.find(kind);
  // Unknown kinds, including an empty one, get the generic label.
  return it == kLabels.end() ? "Operazione sul progetto" : it->second;
}

bool BackgroundRequest(std::string_view method, std::string_view path) {
  constexpr std::string_view kSuffix = "/presence";
  // Only a POST to /api/shared-projects/<id>/presence can count as background.
  if (method != "POST" || !path.starts_with(kSharedPrefix) || !path.ends_with(kSuffix)) {
    return false;
  }
  // Rejects "/api/shared-projects/presence", where the prefix's and suffix's slashes overlap;
  // without it the substr length below would wrap around.
  if (path.size() < kSharedPrefix.size() + kSuffix.size()) return false;
  std::string_view id =
      path.substr(kSharedPrefix.size(), path.size() - kSharedPrefix.size() - kSuffix.size());
  return base::IsIdentifier(id);
}

// The returned closure holds this, so the table must outlive it; calling it again erases nothing.
std::function<void()> ActivityTable::Track(std::string_view method, std::string_view path) {
  ostrelUpdateActivity a;
  a.ID = "request-" + base::NewUUID();
  a.Label = RequestLabel(path);
  a.State = "running";
  a.Background = BackgroundRequest(method, path);
  std::string id = a.ID;
  {
    std::lock_guard lock(ostrelRequestsMu);
    ostrelRequests[id] = std::move(a);
  }
  return [this, id = std::move(id)] {
    std::lock_guard lock(ostrelRequestsMu);
    ostrelRequests.erase(id);
  };
}

size_t ActivityTable::BackgroundCount() const {
  std::lock_guard lock(ostrelRequestsMu);
  size_t n = 0;
  for (const auto& [id, a] : ostrelRequests) n += a.Background ? 1 : 0;
  return n;
}

std::vector<ostrelUpdateActivity> ActivityTable::Foreground() const {
  std::lock_guard lock(ostrelRequestsMu);
  std::vector<ostrelUpdateActivity> out;
  for (const auto& [id, a] : ostrelRequests) {
    if (!a.Background) out.push_back(a);
  }
  return out;
}

}  // namespace app
