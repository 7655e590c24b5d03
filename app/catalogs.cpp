// The catalogs the front answers itself: GET "/api/toolchains" and GET "/api/shared-projects".
#include "app/services/catalogs/catalogs.h"

#include "app/app.h"
#include "app/front.h"
#include "app/services/api/reply.h"
#include "app/services/connector/connector_source.h"

namespace app {

// Answers {"canCapture":false,"toolchains":[...]}. Each row writes itself, so its verdict keeps
// its place, and an unreadable catalog is refused with 409.
void App::ServeCompilerCatalog(http::ResponseWriter& w) {
  auto rows = catalogs_->compilerCatalog();
  if (!rows) {
    return Refuse(w, 409, kCodeToolchainCatalogInvalid, kMsgToolchainCatalogInvalid);
  }
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  out.BeginObject();
  out.FieldBool("canCapture", false);
  out.Key("toolchains");
  out.BeginArray();
  for (const CompilerCatalogRow& row : *rows) row.Write(out);
  out.EndArray();
  out.EndObject();
  SendWritten(w, 200, out, text);
}

// The catalog pairs the project rows (first) with the collaboration identity (second). A failure
// is refused with 409, and the reply adds the two fixed capability names, protocol 1 and this
// server's version.
void App::ServeSharedCatalog(http::ResponseWriter& w) {
  auto catalog = catalogs_->collaborativeCatalog();
  if (!catalog) {
    return Refuse(w, 409, kCodeSharedSnapshotInvalid, kMsgSharedSnapshotInvalid);
  }
  json::Value caps = json::Value::NewArray(2);
  caps.Arr().push_back(json::Value::String("collaboration-historical-media-v1"));
  caps.Arr().push_back(json::Value::String("collaboration-component-presentation-v1"));
  json::Value v = json::Value::NewObject(5);
  v.Obj().Set("capabilities", std::move(caps));
  v.Obj().Set("collaborationProtocol", json::Value::Int(1));
  v.Obj().Set("ostrelId", json::Value::String(catalog->second));
  v.Obj().Set("ostrelVersion", json::Value::String(platform_->Version.String()));
  v.Obj().Set("projects", std::move(catalog->first));
  sendJSON(w, 200, v);
}

}  // namespace app
