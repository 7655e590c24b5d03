// Valid records for the tests of this package: each test changes one thing and looks at what
// the checks say.
#pragma once

#include <string>

#include "core/base/error.h"
#include "core/base/hash.h"
#include "core/managerwire/request.h"

namespace managerwire::fixtures {

// Sixty-four copies of `c`, the length of a hex SHA-256 digest. With a lowercase hex digit the
// result passes the digest checks; the plan test shows Digest('B') refused as a digest.
inline std::string Digest(char c) { return std::string(64, c); }

// Three distinct request identifiers, so a test can tell the request's own identifier apart from
// one carried by a pending record or by a sub-record.
inline constexpr char kRequestId[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr char kOtherId[] = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
inline constexpr char kThirdId[] = "11111111-2222-4333-8444-555555555555";

// An Ed25519 public key in PEM form.
inline constexpr char kEd25519PEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA02iFzTZubJDCKdqzwEdirdUo2W1tlcpddfIxeYbflkM=\n"
    "-----END PUBLIC KEY-----\n";
// A P-256 public key in PEM form.
inline constexpr char kECPEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEWsdcbNLuG4KWL2AwT7E1BklJS2ss\n"
    "k90R3F3FtqGrBJAGuy1XEK9gD9kx5HBfqjIlfLguGzK//KHQFTHIeOJj9Q==\n"
    "-----END PUBLIC KEY-----\n";

// The message of a check; "" when it passes.
inline std::string MessageOf(const base::Status& st) { return st ? "" : st.error().message; }

// A credential for connection `ref` with fixed login values. Install carries one of these, and the
// "stage" request built by Request clears them again.
inline RuntimeCredential Credential(std::string ref, std::string type = "opcua") {
  return {std::move(ref), std::move(type), "operator", "secret-password", ""};
}

// Every expected identity is filled and the replacement is confirmed, so blanking any single field
// is the only change a test makes.
inline ProjectReplacement Replacement() {
  return {.expectedRevision = Digest('1'),
          .expectedProjectId = "old-project",
          .expectedProfileId = "panel-0",
          .expectedBuildId = "build-41",
          .expectedManifestSha256 = Digest('2'),
          .dataPolicy = kReplacementDataPolicy,
          .confirmed = true};
}

// The package name carries the same digest as `sha256` between a fixed prefix and suffix, so the
// name and the digest agree. The frame policy lists a single origin.
inline ManagerInstall Install() {
  return {.package = "pkg-" + Digest('a') + ".vornpkg",
          .sha256 = Digest('a'),
          .buildId = "build-42",
          .credentials = {Credential("plc-1")},
          .projectName = "Linea 1",
          .replacement = std::nullopt,
          .framePolicy = FramePolicy{1, std::vector<std::string>{"https://scada.example"}}};
}

inline ManagerSoftwareUpdate SoftwareUpdate() {
  return {.package = "update-" + Digest('b') + ".zip",
          .sha256 = Digest('b'),
          .expectedBinarySha256 = Digest('c'),
          .envelope = R"({"payload":{"schema":1},"signature":"AAAA"})"};
}

// Host control is off, so both host-control digests stay empty.
inline ManagerServiceRefresh ServiceRefresh() {
  return {.expectedBinarySha256 = Digest('c'),
          .expectedUnitSha256 = Digest('d'),
          .expectedTemplateSha256 = Digest('e'),
          .enableHostControl = false,
          .expectedConfigSha256 = "",
          .expectedPrivateSha256 = ""};
}

inline ManagerHandover Handover(std::string action = "stop") {
  ManagerHandover h{.action = std::move(action),
                    .legacyRequestId = kOtherId,
                    .releaseName = "runtime-2.4.0",
                    .buildId = "build-42",
                    .expectedStateSha256 = Digest('f'),
                    .runtimeUser = "admin",
                    .runtimePassword = "handover-secret"};
  // The handover starts with a runtime login filled in and drops it when `action` does not need
  // one, so Handover("status") and Handover("stop") differ only where their actions require it.
  if (!h.NeedsRuntimeAuth()) h.runtimeUser = h.runtimePassword = "";
  // A "status" handover carries no expected state digest.
  if (h.action == "status") h.expectedStateSha256 = "";
  return h;
}

inline ManagerInitialization Initialization() {
  return {.action = "initialize",
          .releaseName = "runtime-2.4.0",
          .buildId = "build-42",
          .manifestSha256 = Digest('9'),
          .confirmed = true,
          .administrator = InitialAccount{"Mario Rossi", "mrossi", "", "first-account-pw"},
          .panelName = "Pressa 3"};
}

inline ManagerNativeCompatibility NativeCompatibility() {
  return {Digest('1'), Digest('2'), Digest('3'), Digest('4'), true, 34};
}

inline ManagerSigningTrust SigningTrust() {
  // The fingerprint is the SHA-256 hex of the PEM text and the key id is its first 24 characters,
  // so all three fields agree with each other.
  const std::string fingerprint = base::Sha256Hex(kEd25519PEM);
  return {.action = "add",
          .keyId = fingerprint.substr(0, 24),
          .publicKey = kEd25519PEM,
          .fingerprint = fingerprint,
          .expectedRevision = Digest('7'),
          .confirmed = true};
}

// Only the action and the transfer identifier are set; every other field keeps its default.
inline PresentationRequest Presentation(std::string action = "stage") {
  PresentationRequest p;
  p.action = std::move(action);
  p.transferId = kOtherId;
  return p;
}

// A request for `operation`, carrying the sub-record that the operation requires.
inline ManagerRequest Request(std::string operation) {
  ManagerRequest r;
  r.formatVersion = 1;
  r.projectId = "plant-7";
  r.profileId = "panel-1";
  r.requestId = kRequestId;
  r.operation = std::move(operation);
  // `op` refers into r.operation, which has just received the moved parameter, so the branches
  // below must read `op` and not the moved-from `operation`.
  const std::string& op = r.operation;
  if (op == "install" || op == "stage") {
    r.install = Install();
    // "stage" shares the install record but carries no credentials.
    if (op == "stage") r.install->credentials.clear();
  } else if (op == "software-update") {
    r.software = SoftwareUpdate();
  } else if (op == "software-refresh-recovery") {
    r.recovery = ManagerRecoveryRefresh{Digest('c'), ""};
  } else if (op == "software-refresh-service" || op == "software-recover-service") {
    r.service = ServiceRefresh();
  } else if (op == "signing-trust") {
    r.signingTrust = SigningTrust();
  } else if (op == "initial-handover") {
    r.handover = Handover();
  } else if (op == "initial-migration") {
    r.migration = ManagerMigration{"export", kOtherId, kThirdId, std::nullopt};
  } else if (op == "original-recovery") {
    r.original.emplace();
    r.original->action = "capture";
    r.original->captureId = kOtherId;
  } else if (op == "initialize-runtime") {
    r.initialization = Initialization();
  } else if (op == "recover-abnormal") {
    r.abnormalRecovery = AbnormalRecovery{kOtherId, Digest('5'), "build-42", kThirdId, true, true};
  } else if (op == "presentation") {
    r.presentation = Presentation();
  } else if (op.ends_with("-native-compatibility")) {
    r.nativeCompatibility = NativeCompatibility();
  }
  return r;
}

}  // namespace managerwire::fixtures
