// The state of one collaborative copy of a shared project, read per request: its local-copy record
// ("checkout.json"), its Connector snapshot, its base, local and remote sources and the baseline
// on which its changes are compared (SharedProjects::checkoutState).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/services/connector/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/change.h"
#include "core/sharedstore/records.h"

namespace app {

struct checkoutState {
  std::optional<json::Value> Checkout;  // the decoded record; absent when missing or not an object
  projectSnapshot Snapshot;             // the copy as the Connector holds it
  sharedstore::sharedSource Base;       // the version the copy was made from or last synced to
  sharedstore::sharedSource Local;      // the copy, bound to the shared project's identity
  sharedstore::sharedSource Remote;     // the head's version
  sharedstore::sharedHead Head;
  json::Value Baseline;  // the comparison form of Base with the acknowledged changes applied
};

// API errors.
inline constexpr char kMsgInvalidCheckoutID[] = "Identita copia locale non valida";
inline constexpr char kCodeCheckoutOstrelMismatch[] = "checkout_ostrel_mismatch";
inline constexpr char kMsgCheckoutOstrelMismatch[] =
    "Copia appartenente a un altro progetto o Ostrel";
inline constexpr char kCodeCheckoutInvalid[] = "checkout_invalid";
inline constexpr char kMsgCheckoutInvalid[] =
    "La base della copia contiene un percorso non supportato; nessuna sincronizzazione applicata";
// Plain failure of a capture from metadata.
inline constexpr char kErrInvalidMediaManifest[] = "invalid project media manifest";

// The 400 "invalid_project_id" of a checkout identifier that is not a project identifier; none
// for a good one.
base::Status checkCheckoutID(std::string_view checkoutID);

// What a request already holds of a collaborative copy when it reads the copy's state (again).
struct knownCopy {
  // The copy as the Connector gave it last (the snapshot its commit read back); without it the
  // copy is read from the Connector.
  const projectSnapshot* snapshot = nullptr;
  // That snapshot's project document as decoded, and whether that same document, without its
  // local members, already passed project validation.
  const json::Value* document = nullptr;
  bool validated = false;
  // When given, the copy's document is checked by parseProjectSource, whose normalised document
  // is kept here.
  json::Value* normalised = nullptr;
};

// The shared source of `snapshot` from its metadata alone: the project document without its local
// members, checked by `validate`, its lock, image catalog and the inventory of its history and
// image files as the snapshot records them. Reads no file content. `document`, when given, is the
// snapshot's project document already decoded.
base::Result<sharedstore::sharedSource> captureConnectorMetadataValidated(
    const sharedstore::Validator& validate, const projectSnapshot& snapshot,
    const json::Value* document = nullptr);

// Reads copy `checkoutID` from the Connector of `source` into `snapshot` and its local-copy
// record into `checkout` (when it is an object); a record that names another store than
// `identity` or another project than `pid` is the 409 "checkout_ostrel_mismatch".
base::Status readCheckoutCopy(const base::Context& ctx, connectorSource& source,
                              std::string_view pid, std::string_view checkoutID,
                              std::string_view identity, projectSnapshot& snapshot,
                              std::optional<json::Value>& checkout);
// The local-copy record of `snapshot` into `checkout`, checked as readCheckoutCopy checks it.
base::Status checkoutRecord(std::string_view pid, std::string_view identity,
                            const projectSnapshot& snapshot, std::optional<json::Value>& checkout);

// Every profile of `doc` takes the credential reference of the profile of `reference` with the
// same id, or loses its own when that has none.
void keepCredentialRefs(json::Value& doc, const json::Value& reference);

// Completes `state.Local` (bound to `pid`, with the base's creation time, runtime identity and
// credential references) and `state.Baseline`; `Checkout`, `Base` and `Local` must be set.
base::Status prepareCheckoutState(std::string_view pid, std::string_view checkoutID,
                                  checkoutState& state);

// The changes of `changes`, in their order, that `other` does not hold yet: a change is held when
// the value at its path exists exactly when it says so and, when it does, is the same.
std::vector<projectdoc::Change> changesNotHeld(std::span<const projectdoc::Change> changes,
                                               const json::Value& other);

// The synchronisation status of the prepared `state` of copy `checkoutID`: "baseVersion",
// "masterVersion", "baseRevision", "masterRevision", "localChanges", "remoteChanges" and
// "conflicts", paths and values as the copy sees itself.
base::Result<json::Value> statusFor(std::string_view checkoutID, const checkoutState& state);

}  // namespace app
