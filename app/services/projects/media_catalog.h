// The image catalog of a local project ("media/index.json"): a list of media records, each naming
// an image file and its thumbnail under "media/". Reading and checking it, the editor's view of
// its records with their addresses, and whether a project document still uses an image. The image
// files themselves are read through connectorSource::file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/services/connector/connector_source.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace app {

// A catalog holds at most this many records.
inline constexpr size_t kMaxMediaRecords = 5000;
// A project file that may be read holds 1 to this many bytes.
inline constexpr int64_t kMaxProjectFileBytes = 33554432;

// Plain errors.
inline constexpr char kErrInvalidMediaCatalog[] = "invalid media catalog";
inline constexpr char kErrInvalidMediaItem[] = "invalid media catalog item";
inline constexpr char kErrInvalidMediaChunk[] = "invalid Connector media chunk";
inline constexpr char kErrMediaChecksum[] = "Connector media checksum mismatch";
// The API error of a file that the snapshot does not list usably.
inline constexpr char kCodeMediaNotFound[] = "media_not_found";
inline constexpr char kMsgMediaNotFound[] = "Immagine non disponibile";

// The snapshot's image catalog, checked: an array (empty when the snapshot has none) of at most
// kMaxMediaRecords objects with distinct UUID ids and usable file names.
base::Result<json::Value> mediaCatalog(const projectSnapshot& s);
// The first record of `catalog` (none when it is no list) whose "id" is the text `id`.
const json::Value* mediaRecord(const json::Value& catalog, std::string_view id);
// A record that can enter a catalog: an object with a UUID "id" and usable file names.
bool usableMediaRecord(const json::Value& record);
// The editor's view of `records` for project `projectID`: each record without its file names,
// with "key", "url", "originalUrl" and "thumbnailUrl". Every record must be an object.
json::Value mediaDTO(std::string_view projectID, const json::Value& records);
// A file of `size` bytes read through `operation`, one chunk after the other: `payload` with
// "offset" set to the bytes received so far, answered by {"data": standard base64 of 1 to
// kChunkBytes bytes}. A chunk that does not decode, is empty, too large or runs past `size` fails
// with `bad_chunk`; content whose SHA-256 is not `sha256` with `bad_checksum`.
base::Result<std::string> readChunked(connectorSource& source, const base::Context& ctx,
                                      std::string_view operation, json::Value payload, size_t size,
                                      std::string_view sha256, std::string_view bad_chunk,
                                      std::string_view bad_checksum);
// True when the project's favicon, or a text anywhere in its lines or machines, names image `id`.
bool mediaInUse(const json::Value& project, std::string_view id);

// The code of an image whose header is no PNG, JPEG or WebP one.
inline constexpr char kCodeUnsupportedMedia[] = "unsupported_media";

// Answers `bytes` as an image when their header reads as PNG, JPEG or WebP, with that type (never
// a sniffed one), "nosniff", a sandboxing policy and `cache_control`, plus an ETag of their
// SHA-256 when `etag`; anything else gets 415 "unsupported_media" with `unsupported`.
void sendImage(http::ResponseWriter& w, std::string_view bytes, std::string_view cache_control,
               bool etag, std::string_view unsupported);

}  // namespace app
