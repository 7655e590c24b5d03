// The project archive: a gzip-compressed tar of the project document, its compiler lock, its image
// catalog, the image files and the history files, as one project travels between PCs. Unpacking
// one trusts nothing in it: names, types and sizes are checked before a byte is written, files
// are created only beneath a confined root, and every limit holds on the stream as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/services/connector/connector_source.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/platform/root.h"

namespace app {

// The name prefix of an import's working folder in the cache folder; what a killed import left
// goes at the next start.
inline constexpr char kImportFolderPrefix[] = "project-import-";

// Errors of unpacking (never sent to the client).
inline constexpr char kErrArchiveMemberName[] = "unsafe or duplicate project archive member";
inline constexpr char kErrArchiveMemberType[] = "regular bounded project archive member required";
inline constexpr char kErrArchiveMemberIncomplete[] = "incomplete project archive member";
inline constexpr char kErrArchiveTrailing[] = "trailing project archive content";
inline constexpr char kErrArchiveTooLarge[] = "expanded project archive too large";
inline constexpr char kErrImportedLock[] = "invalid imported compiler lock";
inline constexpr char kErrImportedIdentity[] = "imported compiler identity differs from project";
inline constexpr char kErrImportedImage[] = "missing or altered imported image";

// API errors of the import.
inline constexpr char kCodeInvalidArchive[] = "invalid_project_archive";
inline constexpr char kMsgInvalidArchive[] = "Archivio progetto incompleto o non valido";
inline constexpr char kMsgUnreadableMultipart[] = "Archivio progetto non valido";
inline constexpr char kCodeArchiveRequired[] = "archive_required";
inline constexpr char kMsgArchiveRequired[] = "Selezionare un archivio progetto";
inline constexpr char kCodeArchiveTooLarge[] = "archive_too_large";
inline constexpr char kMsgArchiveTooLarge[] = "Archivio progetto troppo grande";
inline constexpr char kMsgHistoryInvalid[] = "Storico Git del progetto incompleto o non valido";
inline constexpr char kMsgHistoryIdentity[] = "Identita o contenuto dello storico Git non valido";
inline constexpr char kCodeConnectorUpdate[] = "connector_update_required";
inline constexpr char kMsgConnectorUpdate[] =
    "Aggiornare Vorn Connector per importare lo storico Git";
inline constexpr char kCodeImportIncomplete[] = "project_import_incomplete";
inline constexpr char kMsgImportIncomplete[] =
    "Importazione locale non completata; controllare la cartella prima di ripetere";

// The bounds of one archive; tests lower them.
struct projectArchiveLimits {
  uint64_t expanded = uint64_t{2} << 30;  // decompressed tar stream: headers, contents, padding
  size_t members = 50000;                 // members accepted, folders included
  int64_t document_bytes = 41943040;      // "project.json"
  int64_t member_bytes = 33554432;        // any other member
  size_t extension = 1 << 20;             // one pax or GNU long-name record
};

// The member names of a project archive other than the metadata documents and the two folders:
// flat image files under "media/" and flat history files under "history/".
bool IsProjectFileName(std::string_view name);

// Unpacks the archive that `in` streams into `root` and fills `out`: the metadata documents by
// name as their texts, and a file record per file member in archive order (its content is then
// the file of that name beneath `root`). Checks the members, the document under the editing
// policy, the compiler lock against the document and the image catalog against the files. On
// failure `out` and the root's contents are undefined.
base::Status unpackProjectArchive(const base::ReadFunc& in, const platform::Root& root,
                                  projectSnapshot& out, const projectArchiveLimits& limits = {});

}  // namespace app
