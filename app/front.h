// Codes and messages of the answers the HTTP front gives itself (App::ServeHTTP in front.cpp).
#pragma once

namespace app {

inline constexpr char kCodeHostNotAllowed[] = "host_not_allowed";
inline constexpr char kMsgHostNotAllowed[] = "Host Ostrel non autorizzato";
inline constexpr char kCodeOriginNotAllowed[] = "origin_not_allowed";
inline constexpr char kMsgOriginNotAllowed[] = "Origine non autorizzata";
inline constexpr char kCodeAuthRequired[] = "authentication_required";
inline constexpr char kMsgAuthRequired[] = "Autenticazione Ostrel richiesta";
inline constexpr char kCodeUpdateStarting[] = "ostrel_update_starting";
inline constexpr char kMsgUpdateStarting[] = "Verifica avvio aggiornamento in corso";
inline constexpr char kCodeRestarting[] = "ostrel_restarting";
inline constexpr char kMsgRestarting[] = "Riavvio Ostrel in corso";
inline constexpr char kCodeOperationBusy[] = "operation_busy";
inline constexpr char kMsgOperationBusy[] = "Operazione gia presente: attendere il completamento";
inline constexpr char kCodeSharedSnapshotInvalid[] = "shared_snapshot_invalid";
inline constexpr char kMsgSharedSnapshotInvalid[] = "Catalogo collaborativo non verificabile";

// What the log says of a route that threw something other than a standard exception.
inline constexpr char kErrUnknownException[] = "unknown exception";

// The environment switch that marks a release on trial ("1").
inline constexpr char kUpdateCandidateEnv[] = "VORN_UPDATE_CANDIDATE";

}  // namespace app
