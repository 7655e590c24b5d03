// Live presence on shared projects: the presence table's entries, the cache behind the status
// read of a collaborative copy (SharedProjects::readPresence) and the read it gives, which holds
// its memo locked until the reply is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/services/connector/connector_source.h"
#include "app/services/shared/checkout_state.h"
#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/change.h"
#include "core/sharedstore/records.h"
#include "core/sharedstore/store.h"

namespace app {

// API errors of presence.
inline constexpr char kCodeInvalidPresence[] = "invalid_presence";
inline constexpr char kMsgInvalidPresenceChanges[] = "Modifiche presenza non valide";
inline constexpr char kMsgInvalidPresencePath[] = "Percorso presenza non valido";
inline constexpr char kCodePresenceTooLarge[] = "presence_too_large";
inline constexpr char kMsgPresenceTooLarge[] =
    "Bozza live troppo grande; salvare le modifiche prima di riprovare";

// An editor silent for longer than this leaves the presence table.
inline constexpr std::chrono::seconds kPresenceExpiry{90};
// Bounds of the cache and of what it keeps.
inline constexpr size_t kPresenceMemos = 8;
inline constexpr size_t kPresenceSourceBytes = 33554432;
inline constexpr size_t kPresenceStatusBytes = 8388608;
inline constexpr size_t kPresenceDraftBytes = 4194304;

// One editor's entry of the presence table, as the other editors see it.
struct sharedPeer {
  std::string Session;  // the editor's presence identity
  std::string Name;
  bool Dirty = false;
  json::Value Focus;  // null when none
  json::Value Draft;  // {"revision", "baseVersion", "version", "changes"}
  std::string CheckoutID;
  std::chrono::system_clock::time_point Seen;

  json::Value ToValue() const;
};

// The cached reads of one editor (session and presence identity) on one copy.
struct presenceMemo {
  std::mutex mu;  // held by the request using the memo until its reply is written
  uint64_t used = 0;
  std::string key;       // status key of `status`
  std::string localKey;  // snapshot key `local` was captured from
  std::string draftKey;  // digest of the request changes `draft` was made from
  std::optional<sharedstore::sharedSource> local;  // captured, not yet bound to the shared identity
  checkoutState state;                             // Checkout, Base, Remote and Head only
  std::string status;                              // compact JSON; empty when not kept
  std::string draft;                               // compact JSON; empty when not kept
  // The baseline and the copy as drafts are compared, both bound to the copy: prepared by the
  // first draft after the status was computed, so a new draft only applies and compares.
  struct prepared {
    json::Value baseline, local;
  };
  std::optional<prepared> drafts;
};

// A decoded shared version, read-only and shared by every memo.
struct presenceSourceMemo {
  std::shared_ptr<const sharedstore::sharedSource> source;
  uint64_t used = 0;
  size_t bytes = 0;
};

class presenceReadCache {
 public:
  explicit presenceReadCache(sharedstore::Validator validate) : validate_(std::move(validate)) {}

  // The memo of `key`, made when missing; the least recently used of kPresenceMemos gives way. A
  // memo given way stays usable by whoever holds it.
  std::shared_ptr<presenceMemo> peer(const std::string& key);
  // The decoded source of version `version` of `pid`, whose bytes are `bytes`.
  base::Result<std::shared_ptr<const sharedstore::sharedSource>> source(std::string_view pid,
                                                                        std::string_view version,
                                                                        std::string_view bytes);
  const sharedstore::Validator& validate() const { return validate_; }

  // How often a status and a live draft were computed rather than taken from a memo.
  std::atomic<uint64_t> statusComputations{0};
  std::atomic<uint64_t> draftComputations{0};

 private:
  std::atomic<uint64_t> clock_{0};  // the order of uses; never ties

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<presenceMemo>> peers_;

  std::mutex sharedMu_;
  std::map<std::string, presenceSourceMemo> shared_;
  size_t sharedBytes_ = 0;

  sharedstore::Validator validate_;
};

// The key of a snapshot: its path, version, history backend, the digest of each metadata text and
// its file records.
std::string snapshotPresenceKey(const projectSnapshot& snapshot);

// What a status read gives: the status object, which the caller may extend, and its memo, locked
// until close() (or the read's end) once the reply is written.
struct presenceRead {
  json::Value status;
  std::shared_ptr<presenceMemo> memo;
  std::unique_lock<std::mutex> held;  // after `memo`, so it unlocks before the memo may go
  presenceReadCache* cache = nullptr;
  std::string pid, checkoutID;

  // The live draft of `changes` on the copy: the changes from its baseline to what its editor
  // shows, credential references always the saved project's. A JSON list of change records.
  base::Result<json::Value> normalizedDraft(std::span<const projectdoc::Change> changes);
  void close() {
    if (held.owns_lock()) held.unlock();
  }
};

}  // namespace app
