// The optional communication settings of an OPC UA connection and their permitted ranges.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/json/write.h"

namespace opcua {

// Every setting is an optional whole number, left out of JSON when absent.
struct Communication {
  std::optional<int64_t> PollIntervalMS{};             // "pollIntervalMs", 50..60000
  std::optional<int64_t> RequestTimeoutMS{};           // "requestTimeoutMs", 100..60000
  std::optional<int64_t> MaxNodesPerRead{};            // "maxNodesPerRead", 1..4096
  std::optional<int64_t> MaxNodesPerWrite{};           // "maxNodesPerWrite", 1..4096
  std::optional<int64_t> ReconnectFailureThreshold{};  // "reconnectFailureThreshold", 1..100
  std::optional<int64_t> ReconnectDelayMS{};           // "reconnectDelayMs", 50..60000
  std::optional<int64_t> WriteRetryCount{};            // "writeRetryCount", 0..5
  std::optional<int64_t> WriteRetryDelayMS{};          // "writeRetryDelayMs", 0..2000
};

// One setting: its JSON key, its field and its inclusive range.
struct CommunicationField {
  std::string_view key;
  std::optional<int64_t> Communication::*field;
  int64_t min;
  int64_t max;
};

// The settings in the order they are checked and written.
inline constexpr std::array<CommunicationField, 8> kCommunicationFields{{
    {"pollIntervalMs", &Communication::PollIntervalMS, 50, 60000},
    {"requestTimeoutMs", &Communication::RequestTimeoutMS, 100, 60000},
    {"maxNodesPerRead", &Communication::MaxNodesPerRead, 1, 4096},
    {"maxNodesPerWrite", &Communication::MaxNodesPerWrite, 1, 4096},
    {"reconnectFailureThreshold", &Communication::ReconnectFailureThreshold, 1, 100},
    {"reconnectDelayMs", &Communication::ReconnectDelayMS, 50, 60000},
    {"writeRetryCount", &Communication::WriteRetryCount, 0, 5},
    {"writeRetryDelayMs", &Communication::WriteRetryDelayMS, 0, 2000},
}};

// One OPC UA connection of a project, as far as these rules read it.
struct Connection {
  std::optional<Communication> communication;

  // The first present setting outside its range fails with
  // "connection communication.<key> is outside <min>..<max>"; absent settings pass.
  base::Status ValidateCommunication() const;
};

// Writes the present settings as one JSON object, in table order.
void WriteCommunication(json::Writer& w, const Communication& c);

}  // namespace opcua
