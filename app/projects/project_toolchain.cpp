// POST "/api/projects/<id>/toolchain" (ProjectRoutes::changeProjectCompiler): binds a local project
// to another compiler that its Connector has installed, writing the new compiler lock and, for a
// project without Git history, a record of what it was bound to before.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "app/projects/project_copy.h"
#include "app/projects/project_route.h"
#include "app/services/api/reply.h"
#include "app/services/devices/jobs.h"
#include "app/services/projects/new_project.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"

namespace app {

namespace {

// Each refusal of the compiler change pairs an API error code with the message shown to the user.
constexpr char kCodeProjectBusy[] = "project_busy";
constexpr char kMsgProjectBusy[] = "Arrestare le attivita e la prova prima di cambiare compilatore";
constexpr char kCodeRevisionConflict[] = "project_revision_conflict";
constexpr char kMsgRevisionConflict[] = "Ricaricare il progetto prima di cambiare compilatore";
constexpr char kCodeInvalidDigest[] = "invalid_toolchain_digest";
constexpr char kMsgInvalidDigest[] = "Selezionare un compilatore valido";
constexpr char kCodeUnavailable[] = "toolchain_unavailable";
constexpr char kMsgUnavailable[] =
    "Compilatore non disponibile sul Connector di questo PC; scaricarlo da Compilatori";
constexpr char kCodeInvalidHistorical[] = "invalid_historical_toolchain";
constexpr char kMsgInvalidHistorical[] = "Identita storica del compilatore non valida";
constexpr char kCodeHistoricalMismatch[] = "historical_toolchain_mismatch";
constexpr char kMsgHistoricalMismatch[] =
    "La capsula disponibile non corrisponde al compilatore e al protocollo della revisione";
constexpr char kCodeUpgradeUnavailable[] = "toolchain_upgrade_unavailable";
constexpr char kMsgUpgradeUnavailable[] = "Formato progetto non supportato dal compilatore";

// The first catalog entry with `digest` that is available and runs on `host`, or nullptr.
const json::Value* ChooseEntry(const json::Value& entries, std::string_view digest,
                               std::string_view host) {
  // A catalog that is not an array yields no entry, which the caller reports as an unavailable
  // compiler (404).
  if (!entries.IsArray()) return nullptr;
  for (const json::Value& entry : entries.Arr()) {
    const json::Value* d = json::StringMember(&entry, "digest");
    const json::Value* available = json::MemberOf(&entry, "available");
    // Only the boolean true counts as available, so a string or number there skips the entry.
    // Entries are tried in catalog order, so among several with the same digest the first that
    // fits wins.
    if (d && d->Str() == digest && available && available->IsBool() && available->AsBool() &&
        runsOnHost(entry, host)) {
      return &entry;
    }
  }
  return nullptr;
}

// True when every identity member of `expected` is non-empty text equal to the entry's.
bool SameIdentity(const json::Value& expected, const json::Value& entry) {
  for (std::string_view key : {"id", "version", "target", "digest", "protocolVersion"}) {
    std::string_view want = json::TextMember(expected, key);
    // A member that is missing, not a string, or empty fails the check, so an expected lock with
    // an empty id never matches, even an entry whose id is also empty.
    if (!json::StringMember(&expected, key) || want.empty() ||
        want != json::TextMember(entry, key)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void ProjectRoutes::changeProjectCompiler(projectRequest& q, std::string_view id,
                                          const projectSnapshot& s, const json::Value& stored) {
  const base::Context& ctx = q.r.context;
  // A project with active jobs in this session is refused before anything in the body is read.
  if (jobs_.projectHasActiveJobs(q.source.session().ID, id)) {
    return Refuse(q.w, 409, kCodeProjectBusy, kMsgProjectBusy);
  }
  const int64_t cur = number(stored.Find("revision")).value;
  const projectsource::WholeNumber revision = number(json::MemberOf(&q.body, "revision"));
  // The body must name the stored revision exactly. For example, body revision 6 against stored
  // revision 7 is refused with 409 before the catalog is fetched.
  if (!revision.exact || revision.value != cur) {
    return Refuse(q.w, 409, kCodeRevisionConflict, kMsgRevisionConflict);
  }
  const json::Value* digest = json::StringMember(&q.body, "digest");
  // The digest must be SHA-256 hex text. It is checked before any call to the Connector's catalog.
  if (!digest || !base::IsSha256Hex(digest->Str())) {
    return Refuse(q.w, 400, kCodeInvalidDigest, kMsgInvalidDigest);
  }
  auto catalog = q.source.compilerCatalog(ctx);
  if (!catalog) return q.Fail(catalog.error());
  // Only entries that run on the host platform the catalog itself reports are considered.
  const json::Value* entry = ChooseEntry(catalog->Toolchains, digest->Str(), catalog->HostPlatform);
  if (!entry) return Refuse(q.w, 404, kCodeUnavailable, kMsgUnavailable);
  // expectedLock is optional. When it is present, it must be an object (else 400) and its identity
  // must match the chosen entry (else 409).
  if (const json::Value* expected = json::MemberOf(&q.body, "expectedLock")) {
    if (!expected->IsObject()) {
      return Refuse(q.w, 400, kCodeInvalidHistorical, kMsgInvalidHistorical);
    }
    if (!SameIdentity(*expected, *entry)) {
      return Refuse(q.w, 409, kCodeHistoricalMismatch, kMsgHistoricalMismatch);
    }
  }
  // The format check comes after the identity check, so a historical mismatch is reported first.
  if (!supportsProjectFormat(*entry)) {
    return Refuse(q.w, 409, kCodeUpgradeUnavailable, kMsgUpgradeUnavailable);
  }
  // The entry's digest is the request's: the lock names the compiler the request chose.
  auto lock = compilerLock(*entry);
  if (!lock) return q.Fail(lock.error());
  // The old lock is read from the snapshot before the metadata is rebuilt, and it may be absent.
  auto old_lock = metadataObject(kToolchainLockDocument, s);
  if (!old_lock) return q.Fail(old_lock.error());

  std::map<std::string, std::string> files;
  // Only a project without Git history gets a record. Its name carries a fresh UUID, so each
  // change adds a new file instead of overwriting an earlier one. The record holds the stored
  // project and the old lock, or null when there was none.
  if (s.HistoryBackend != "git") {
    json::Value record = json::Value::NewObject(2);
    record.Obj().Set("project", stored);
    record.Obj().Set("toolchainLock", *old_lock ? **old_lock : json::Value());
    auto text = jsonBytes(record);
    if (!text) return q.Fail(text.error());
    files.emplace("history/compiler-" + base::NewUUID() + ".json", std::move(*text));
  }

  // The revision step can fail, and that refuses the whole change before anything is written.
  auto next = nextRevision(cur);
  if (!next) return q.Fail(next.error());
  // The new document is the stored one without editor members. Only revision, updatedAt and
  // toolchain are set anew.
  json::Value document = projectWithoutEditorMembers(stored);
  document.Obj().Set("revision", json::Value::Int(*next));
  document.Obj().Set("updatedAt",
                     json::Value::String(base::FormatRFC3339(std::chrono::system_clock::now())));
  document.Obj().Set("toolchain", toolchainOf(*entry));
  // A document of the current format must still be one the server accepts once rebound.
  if (const projectsource::WholeNumber format = number(document.Find("formatVersion"));
      format.exact && format.value == 1) {
    if (auto valid = validateProjectSource(document); !valid) return q.Fail(valid.error());
  }

  // The document and the new lock go into one metadata set. They are committed together with any
  // history record, so they land in one commit.
  auto metadata = withMetadata(kProjectDocument, document, s);
  if (!metadata) return q.Fail(metadata.error());
  if (auto set = setMetadata(*metadata, kToolchainLockDocument, *lock); !set) {
    return q.Fail(set.error());
  }
  auto committed = q.source.commit(ctx, id, *metadata, files, s);
  if (!committed) return q.Fail(committed.error());
  // The reply is built from the snapshot the commit returns, not from the document built here.
  sendProjectReply(q.w, 200, projectDTO(*committed));
}

}  // namespace app
