// The pages check: what a configuration compiled from the global pages or from a line
// presentation may hold, so that no machine resource or machine write reaches shared pages.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace projectsource {

// No error when `config` (compiled, or the refined draft) passes; else an envelope error whose
// message is `label`, ": " and what is wrong. Alarm widgets must name `scope`.
base::Status validateSharedPages(const json::Value& config, std::string_view scope,
                                 std::string_view label);

inline constexpr char kPagesNoConfiguration[] = "configurazione mancante";
inline constexpr char kPagesVersion[] = "versione non supportata";
inline constexpr char kPagesMachineResources[] = "risorse macchina non consentite";
inline constexpr char kPagesPanel[] = "i pannelli runtime appartengono alle macchine";
inline constexpr char kPagesWidgetKind[] = "widget non supportato: ";
inline constexpr char kPagesAlarmScope[] = "ambito allarmi non compatibile";
inline constexpr char kPagesVariableWrite[] = "scrittura variabili macchina non consentita";

}  // namespace projectsource
