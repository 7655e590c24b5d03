// The envelope check of a project document: its top-level members, format version, identity,
// revision, the four catalogs with their references, the bound on nesting, then the settings
// and the structure checks.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace projectsource {

// No error when `document` passes every step; else the first failure: an envelope error, the
// format error for a format version other than 1, or the settings' or structure's own failure.
// Only reads the document.
base::Status validateProjectEnvelope(const json::Value& document);

inline constexpr char kUnsupportedMember[] = "Campo progetto non supportato: ";
inline constexpr char kInvalidIdentity[] = "Identita o nome progetto non validi";
inline constexpr char kInvalidRevision[] = "Revisione progetto non valida";
inline constexpr char kInvalidCatalog[] = "Catalogo progetto non valido: ";
inline constexpr char kInvalidCatalogEntry[] = "Identificatore duplicato o elemento non valido in ";
inline constexpr char kMissingMachineReference[] = "Riferimento linea o connessione inesistente";
inline constexpr char kMissingProfileReference[] = "Riferimento dispositivo inesistente";
inline constexpr char kUnboundedTree[] = "Proprieta progetto non valida o annidamento eccessivo";

}  // namespace projectsource
