// A local project as the routes work with it: its documents read from a Connector snapshot, the
// metadata set of a commit, and the one project reply (the document with its location, compiler
// lock and images), written compact and compressed when large.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/connector/connector_source.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace app {

// The metadata documents of a project snapshot.
inline constexpr char kProjectDocument[] = "project.json";
inline constexpr char kToolchainLockDocument[] = "toolchain.lock";
inline constexpr char kCheckoutDocument[] = "checkout.json";
inline constexpr char kMediaCatalogDocument[] = "media/index.json";
// Members of a document that the reply adds and the editor keeps; a document sent back drops them.
inline constexpr std::string_view kReplyMembers[] = {"location", "mediaAssets", "toolchainLock",
                                                     "editor"};
// The members that lead from a machine of a project document to its machine configuration.
inline constexpr std::string_view kMachineConfigurationPath[] = {"config", "options",
                                                                 "configuration"};
// Project replies of at least this many bytes are compressed when the client accepts gzip.
inline constexpr size_t kProjectGzipThreshold = 16384;

// Plain errors.
inline constexpr char kErrProjectSourceMissing[] = "project source missing";
inline constexpr char kErrProjectNotObject[] = "project source is not a JSON object";

// The project document of the snapshot (numbers as decimal text). A missing document, and one
// that holds JSON null, is kErrProjectSourceMissing.
base::Result<json::Value> projectFromSnapshot(const projectSnapshot& s);
// The document of project `id` as the session's agent holds it: "projects.read", then
// projectFromSnapshot.
base::Result<json::Value> savedProjectDocument(const base::Context& ctx, connectorSource& source,
                                               std::string_view id);
// The decoded metadata document `name`; nothing when the snapshot lacks it or holds null for it.
base::Result<std::optional<json::Value>> metadataObject(std::string_view name,
                                                        const projectSnapshot& s);
// The snapshot's metadata with `name` set to the compact text of `value`, or to null without one.
base::Result<ProjectMetadata> withMetadata(std::string_view name,
                                           const std::optional<json::Value>& value,
                                           const projectSnapshot& s);
// The snapshot's metadata with `name` set to `text`, a document already encoded, or to null.
ProjectMetadata withMetadataText(std::string_view name, std::optional<std::string> text,
                                 const projectSnapshot& s);
// The same change made in place on a metadata set.
base::Status setMetadata(ProjectMetadata& m, std::string_view name,
                         const std::optional<json::Value>& value);

// Where the value of one top-level member lies in the text of a document.
struct projectMemberSpan {
  std::string key;
  size_t begin = 0;
  size_t size = 0;
};
// A document's compact text, as jsonBytes writes it, with the span of each top-level member's
// value when the document is an object (in key order).
struct projectText {
  std::string text;
  std::vector<projectMemberSpan> members;
};
// The compact text of `document` and its member spans; `room` (0 when unknown) is about the size
// of the text (projectReplyRoom), so it is written into room taken once.
base::Result<projectText> projectDocumentText(const json::Value& document, size_t room = 0);
// The project reply of the snapshot: its document (normalised when its format version is 1) with
// "location", "toolchainLock" and "mediaAssets" set. A reply is only written out: its machine
// configurations and global pages may be those the memo of draft results keeps, and are never
// changed (parseProjectSourceToRead).
base::Result<json::Value> projectDTO(const projectSnapshot& s);
// The same for the snapshot's document already decoded by projectFromSnapshot (changed in place
// when it is not normalised).
base::Result<json::Value> projectDTO(const projectSnapshot& s, json::Value document);
// The same for a decoded document that the caller gives up whole (nothing else holds any part of
// it, as after projectFromSnapshot): normalised in place instead of copied.
base::Result<json::Value> ownedProjectDTO(const projectSnapshot& s, json::Value document);
// The reply members set on `normalised`, a document that needs no more normalising (changed in
// place and returned).
base::Result<json::Value> projectReplyOf(const projectSnapshot& s, json::Value normalised);
// The members that the project reply of snapshot `s` sets on a document whose "id" is `id`: an
// object of "location", "toolchainLock" and "mediaAssets".
base::Result<json::Value> projectReplyMembers(const projectSnapshot& s, std::string_view id);
// The body that sendProjectJSON writes for {"project": the document of `text` with `members` set
// (replacing members of the same names)}, written around the document's text instead of encoding
// it again; `spans` are its members (projectDocumentText of an object).
base::Result<std::string> projectReplyText(std::string_view text,
                                           std::span<const projectMemberSpan> spans,
                                           const json::Value& members);

// Writes `v` compact, without HTML escapes or final newline, gzip-compressed (level 1) from
// kProjectGzipThreshold bytes when the request accepts it and that is smaller; always with
// "Vary: Accept-Encoding" and an exact Content-Length. `room`, when known, is about the size of
// the body (projectReplyRoom): it is then written without measuring `v` first.
void sendProjectJSON(http::ResponseWriter& w, const http::Request& r, int status,
                     const json::Value& v, size_t room = 0);
// The room for the reply of a project read from `s`: its stored text may grow by the members that
// normalising fills in; room never written to costs no memory.
size_t projectReplyRoom(const projectSnapshot& s);
// The same for a value already encoded as `body`.
void sendProjectBytes(http::ResponseWriter& w, const http::Request& r, int status,
                      std::string_view body);
// True when the "Accept-Encoding" value lets a reply use gzip.
bool acceptsProjectGzip(std::string_view header);

// Drops the toolbar entries of each version-2 machine configuration whose target that
// configuration no longer holds (a page, a page's tab, a synoptic) or whose kind is unknown, by
// the rule of the configuration check; every other entry stays, in its place.
void normalizeProjectToolbar(json::Value& project);

// A toolbar entry that dropRepeatedToolbarTargets dropped: the "id" texts of its machine, of the
// entry and of the entry that stayed in its place ("" for an id that is no text).
struct droppedToolbarEntry {
  std::string machine, dropped, kept;
};

// For a merged project, whatever the configuration's version: of the toolbar entries of one
// machine configuration that open the same target (authoring::ToolbarTargetKey), the one that
// `head`'s machine of the same "id" holds with that target stays, else the first; the others are
// dropped and every other entry stays in its place. An entry that the head holds with its target
// is never dropped, so a head that itself repeats a target keeps those entries, for the check to
// refuse. Two copies that each added a button for one target merge into such a toolbar, which the
// configuration check refuses, though both asked for the same button. Gives the dropped entries
// in order.
std::vector<droppedToolbarEntry> dropRepeatedToolbarTargets(json::Value& project,
                                                            const json::Value& head);

}  // namespace app
