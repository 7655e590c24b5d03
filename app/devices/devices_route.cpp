/*
 * Answers two project routes about the Manager on one device profile: a GET of its status and a
 * POST check against the newest signed release. deviceRoute claims a path only when ProjectWrites
 * is on and the path splits into project/devices/profile/manager, with an optional trailing
 * "check"; any other shape falls through. A claimed request reads the project through the
 * Connector and inspects the profile's Manager. For a check it also asks ManagerReleases for a
 * candidate on the platform the Manager reports. The candidate's key must match the Manager's key
 * fingerprint before its version is compared with the installed one.
 */
#include "app/devices/devices_route.h"

#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/pattern.h"
#include "core/base/text.h"
#include "core/json/member.h"

namespace app {
namespace {

constexpr std::string_view kProjectsSlash = "/api/projects/";

}  // namespace

bool DeviceRoutes::deviceRoute(http::ResponseWriter& w, http::Request& r) {
  // Without ProjectWrites nothing is claimed, so these paths go on to whichever route comes next.
  if (!options_.ProjectWrites || !r.path.starts_with(kProjectsSlash)) return false;
  const std::vector<std::string_view> pieces =
      base::Split(std::string_view(r.path).substr(kProjectsSlash.size()), '/');
  // "p1/devices/hmi/manager" splits into four pieces, a status, and ".../manager/check" into five,
  // a check. ".../manager/other" also has five pieces but is neither, so it falls through.
  const bool status = pieces.size() == 4;
  const bool check = pieces.size() == 5 && pieces[4] == "check";
  if ((!status && !check) || pieces[1] != "devices" || pieces[3] != "manager") return false;
  // An id starts with a letter or digit and has at most 120 characters, so ".p" fails. The pattern
  // is compiled once, on first use.
  static const RE2& id = base::MustCompile("^[A-Za-z0-9][A-Za-z0-9_.-]{0,119}$");
  // A bad id and a wrong method both answer 405, not 404.
  if (!RE2::FullMatch(pieces[0], id) || !RE2::FullMatch(pieces[2], id) ||
      r.method != (status ? "GET" : "POST")) {
    RefuseMethod(w);
    return true;
  }
  const base::Context& ctx = r.context;
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  json::Value read = json::Value::NewObject();
  read.Obj().Set("id", json::Value::String(pieces[0]));
  // The project is read by its "id" through the "projects.read" operation.
  auto snapshot = source->snapshot(ctx, "projects.read", read);
  if (!snapshot) {
    sendError(w, snapshot.error());
    return true;
  }
  auto document = projectFromSnapshot(*snapshot);
  if (!document) {
    sendError(w, document.error());
    return true;
  }
  // The tests expect a missing profile to fail here with 404 profile_not_found, and a profile
  // without an SSH target with 409.
  auto inspection = inspectManager(ctx, *source, *document, pieces[2]);
  if (!inspection) {
    sendError(w, inspection.error());
    return true;
  }
  json::Value out = json::Value::NewObject();
  out.Obj().Set("status", inspection->software);
  if (status) {
    sendJSON(w, 200, out);
    return true;
  }
  const json::Value& software = inspection->software;
  // The candidate is looked up for the platform the Manager reports, not the one in the profile.
  auto candidate = releases_.candidate(ctx, json::TextMember(software, "platform"));
  if (!candidate) {
    sendError(w, candidate.error());
    return true;
  }
  bool available = false;
  if (*candidate) {
    // The key is checked before the version, so a mismatch is refused even when the candidate is
    // not newer.
    if ((*candidate)->keyFingerprint != json::TextMember(software, "keyFingerprint")) {
      Refuse(w, 409, kCodeManagerKeyMismatch, kMsgManagerKeyMismatch);
      return true;
    }
    const std::string_view installed = json::TextMember(software.Find("current"), "version");
    // In the tests, 1.10.0 is newer than 1.9.9, and an ill-formed version is never newer.
    if (newerSoftware((*candidate)->version, installed)) {
      available = true;
      out.Obj().Set("release", (*candidate)->JSON());
    }
  }
  // A null candidate or one that is not newer leaves available false, and "release" is set only
  // when it is true.
  out.Obj().Set("available", json::Value::Bool(available));
  sendJSON(w, 200, out);
  return true;
}

}  // namespace app
