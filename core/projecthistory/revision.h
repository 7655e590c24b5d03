// Revisions: the revision record stored in each revision commit, its public form Entry, and the
// results of publishing, listing and reading. The operations are members of Store (store.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace projecthistory {

inline constexpr char kInvalidPublication[] = "invalid history publication";
inline constexpr char kIdentityDiffers[] = "history project identity differs";
inline constexpr char kProjectExceedsLimit[] = "history project exceeds limit";
inline constexpr char kPreparedMediaMissing[] = "prepared history media not found";
inline constexpr char kInvalidPreparedMedia[] = "invalid prepared history media";
inline constexpr char kPreparedImageMissing[] = "prepared Git image missing";
inline constexpr char kInvalidRevision[] = "invalid history revision";
inline constexpr char kCorruptRevision[] = "corrupt history revision";
inline constexpr char kInvalidParent[] = "invalid Git history parent";
inline constexpr char kParentDiffers[] = "Git history parent differs";
inline constexpr char kCorruptDocument[] = "corrupt history document";
inline constexpr char kInvalidDocument[] = "invalid history document";
inline constexpr char kNotSanitized[] = "history document is not sanitized";
inline constexpr char kInvalidHead[] = "invalid history head";
inline constexpr char kInvalidPageSize[] = "invalid history page size";
inline constexpr char kHistoryCycle[] = "history cycle";

// The fixed messages of a revision.
inline constexpr char kFirstMessage[] = "Versione di partenza";
inline constexpr char kCopyMessage[] = "Copia del progetto";
inline constexpr char kImagesMessage[] = "Immagini aggiornate";

// Files of a revision commit, references and the commit signature.
inline constexpr char kRecordFile[] = "revision.json";
inline constexpr char kProjectFile[] = "project.json";
inline constexpr char kMediaFile[] = "media.json";
inline constexpr char kHeadFile[] = "head.json";
inline constexpr char kRevisionRefs[] = "refs/vorn/revisions/";
inline constexpr char kDefaultAuthor[] = "Vorn Ostrel";
inline constexpr char kSignatureEmail[] = "history@vorn-ostrel.invalid";

// Bounds of what is read out of a history folder.
inline constexpr uint64_t kRecordLimit = 1 << 20;
inline constexpr uint64_t kProjectLimit = 32 << 20;
inline constexpr uint64_t kHeadLimit = 4096;

// The members of a compiler lock besides "formatVersion", all text of at most kLockTextLimit
// bytes.
inline constexpr std::array<std::string_view, 5> kLockTexts = {"id", "version", "target", "digest",
                                                               "protocolVersion"};
inline constexpr size_t kLockTextLimit = 2000;
// The first of kLockTexts that `lock` holds as anything but text of at most kLockTextLimit bytes,
// which no revision can keep; empty when there is none.
std::string_view InvalidLockText(const json::Value& lock);
// Success when `lock` is a compiler lock a revision may keep: an object of "formatVersion" (equal
// to 1, when present) and the members of kLockTexts, each valid as InvalidLockText says.
base::Status CheckLock(const json::Value& lock);

// The revision record, "revision.json": its identifier is the digest of its exact bytes.
struct record {
  std::string parent;  // empty for the first revision
  std::string document;
  std::string media;  // empty without media
  std::string projectId;
  std::string createdAt;
  std::string author;  // trimmed; empty when none
  std::string action;  // "save", "baseline" or "push"
  std::string name;
  int64_t formatVersion = 1;
  std::vector<std::string> messages;
};

// The public form of a revision: its identifier, its record and its commit.
struct Entry {
  std::string id;
  record fields;
  std::string gitCommit;  // 40 lower-case hexadecimal characters
};

// What publishing gives: the revision's entry, the head record naming it, and whether it was
// written now (false: the parent already held the same document and media).
struct Publication {
  Entry entry;
  std::string head;
  bool created = false;
};

// The head record: the identifier it names (empty when there is none) and its bytes.
struct HeadFile {
  std::string id;
  std::string bytes;
};

// One page of a listing, newest first, and the cursor of the next page (empty at the end).
struct Page {
  std::vector<Entry> entries;
  std::string next;
};

// A revision's project document and its entry.
struct Revision {
  json::Value document;
  Entry entry;
};

// The bytes of "revision.json": compact, members in their order, empty optional ones left out.
std::string encodeRecord(const record& r);
// The record's members as `w` writes them inside an object (the entry's JSON form shares them).
void writeRecordFields(json::Writer& w, const record& r);
// An entry's JSON form: "id", the record's members, then "gitCommit" unless empty.
void writeEntry(json::Writer& w, const Entry& e);
// The head record naming `id`: {"id":"<id>"}.
std::string headBytes(std::string_view id);

}  // namespace projecthistory
