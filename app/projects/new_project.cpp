// The local creation of a new project (POST "/api/projects"): the Connector makes its folder,
// then the compiler lock is committed.
#include "app/services/projects/new_project.h"

#include "app/projects/project_route.h"
#include "app/services/projects/project_reply.h"
#include "core/json/member.h"

namespace app {

// Steps run in order: catalog, project records, folder, Connector creation, lock metadata, commit.
// Each failure sends the error reply and stops.
void ProjectRoutes::createProject(projectRequest& q) {
  const base::Context& ctx = q.r.context;
  auto catalog = q.source.compilerCatalog(ctx);
  if (!catalog) return q.Fail(catalog.error());
  // The catalog's host platform is the only host the new project's compiler may qualify on.
  const std::string hosts[] = {catalog->HostPlatform};
  auto records = newProject(q.body, catalog->Toolchains, hosts);
  if (!records) return q.Fail(records.error());
  const std::string id(json::TextMember(records->Project, "id"));

  // An empty or missing "directory" falls back to the default folder for the new id.
  std::string folder(json::TextMember(q.body, "directory"));
  if (folder.empty()) {
    auto browsed = defaultProjectFolder(ctx, q.source, id);
    if (!browsed) return q.Fail(browsed.error());
    folder = std::move(*browsed);
  }

  json::Value create = json::Value::NewObject(2);
  create.Obj().Set("project", records->Project);
  create.Obj().Set("path", json::Value::String(folder));
  auto created = q.source.snapshot(ctx, "projects.create", create);
  if (!created) return q.Fail(created.error());
  // The lock document is added to the created snapshot's metadata, so the commit writes the lock
  // next to the project.
  auto metadata = withMetadata(kToolchainLockDocument, records->Lock, *created);
  if (!metadata) return q.Fail(metadata.error());
  auto committed = q.source.commit(ctx, id, *metadata, {}, *created);
  if (!committed) return q.Fail(committed.error());
  q.ReplyProject(201, projectDTO(*committed));
}

}  // namespace app
