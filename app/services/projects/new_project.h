// A new project: its first document from the one template, bound to the best compiler that the
// engineer's Connector offers for its host, for a local project (ProjectRoutes::createProject) or
// a new shared one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/services/connector/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace app {

inline constexpr char kCodeCompilerUnavailable[] = "new_project_compiler_unavailable";
inline constexpr char kMsgCompilerUnavailable[] =
    "Nessun compilatore compatibile sul Connector di questo PC. Scaricare un compilatore da "
    "Compilatori oppure importarne uno.";

// A compiler entry whose identity no compiler lock of a project can keep.
inline constexpr char kCodeCompilerEntryInvalid[] = "toolchain_catalog_invalid";
// The message names the field between these two parts.
inline constexpr char kMsgCompilerEntryInvalid[] =
    "Compilatore del Connector non utilizzabile: il campo ";
inline constexpr char kMsgCompilerEntryInvalidEnd[] =
    " deve essere un testo di al massimo 2000 byte";

// A compiler entry that qualified, with its version's parts.
struct candidate {
  json::Value Entry;
  uint64_t Major = 0, Minor = 0, Patch = 0;
};

// A new project's normalised document and its compiler lock ("toolchain.lock").
struct newProjectRecords {
  json::Value Project;
  json::Value Lock;
};

// The best qualifying entry of `entries` (a list of catalog entries) for the host of `hosts`
// (anything but exactly one host counts as the empty host); 409
// "new_project_compiler_unavailable" when none qualifies.
base::Result<json::Value> newProjectCompiler(const json::Value& entries,
                                             std::span<const std::string> hosts);
// The first document of a project named by `body` ("name", "description"), bound to the compiler
// that newProjectCompiler chooses; a refusal of the project source model is its API error.
base::Result<newProjectRecords> newProject(const json::Value& body, const json::Value& entries,
                                           std::span<const std::string> hosts);

// The compiler lock ("toolchain.lock") of a project bound to the catalog entry: "formatVersion" 1
// and the entry's "id", "version", "target", "digest" and "protocolVersion" as they are (null
// when missing). An identity member that is no text, or too long, would make every revision of
// the project refuse the lock: 409 "toolchain_catalog_invalid" naming it (detail "field").
base::Result<json::Value> compilerLock(const json::Value& entry);
// True when the compiler entry lists project format 1 among its "supportedProjectFormats".
bool supportsProjectFormat(const json::Value& entry);
// True when the compiler entry, as its JSON descriptor, supports the host platform `host`.
bool runsOnHost(const json::Value& entry, std::string_view host);
// A document's "toolchain" for the compiler entry: its "id", "version" and "target" (null when
// missing).
json::Value toolchainOf(const json::Value& entry);
// The folder of project `id` in the Connector's default project folder ("projects.browse").
base::Result<std::string> defaultProjectFolder(const base::Context& ctx, connectorSource& source,
                                               std::string_view id);

}  // namespace app
