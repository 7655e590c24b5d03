// How a compiled project package reaches a panel: the install sub-record with its frame policy,
// the confirmed replacement of the project the panel runs now, the deployment status the Manager
// reports for that project, and the rule for project display names.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/write.h"
#include "core/managerwire/credential.h"

namespace managerwire {

inline constexpr char kErrFramePolicy[] =
    "frame policy format 1 with an explicit bounded origins list required";
inline constexpr char kErrFrameEntry[] = "each frame policy entry must be one exact origin";
inline constexpr char kErrDeploymentStatus[] = "invalid selected Runtime project status";
inline constexpr char kErrDeploymentBuild[] = "selected Runtime project build/manifest mismatch";
inline constexpr char kErrReplacementConsent[] =
    "explicit project replacement and data policy confirmation required";

inline constexpr char kReplacementFeature[] = "project-replacement-v1";
inline constexpr char kReplacementDataPolicy[] = "new-project-keep-device-access";
// At most this many origins in a frame policy.
inline constexpr size_t kMaxFrameOrigins = 32;

// The web origins permitted to embed the panel's pages.
struct FramePolicy {
  int64_t formatVersion = 0;
  std::optional<std::vector<std::string>> origins;  // must be present; may be empty

  void Write(json::Writer& w) const;

  // The distinct canonical origins of a policy in ascending byte order; none for an absent one.
  static base::Result<std::vector<std::string>> CanonicalOrigins(
      const std::optional<FramePolicy>& policy);
  // The error of CanonicalOrigins.
  static base::Status Validate(const std::optional<FramePolicy>& policy);
  // Both absent, or both present with the same canonical origins.
  static bool Equal(const std::optional<FramePolicy>& a, const std::optional<FramePolicy>& b);
};

// Valid UTF-8 of at most 200 code points without NUL, CR or LF; the empty name is valid.
bool ProjectDisplayNameValid(std::string_view name);

// The project a panel runs, as the Manager reports it.
struct ProjectDeployment {
  std::string feature;  // kReplacementFeature
  std::string revision;
  std::string projectId;
  std::string profileId;
  std::string projectName;     // left out when empty
  std::string buildId;         // left out when empty; present exactly when manifestSha256 is
  std::string manifestSha256;  // left out when empty
  std::string state;           // 1 to 80 bytes without NUL, CR or LF

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// The confirmed replacement of the project a panel runs now.
struct ProjectReplacement {
  std::string expectedRevision;
  std::string expectedProjectId;
  std::string expectedProfileId;
  std::string expectedBuildId;         // left out when empty
  std::string expectedManifestSha256;  // left out when empty
  std::string dataPolicy;              // kReplacementDataPolicy
  bool confirmed = false;

  // The consent, then the expectation checked as a deployment.
  base::Status Validate() const;
  // Both valid, and `deployment` is the project this replacement expects.
  bool Matches(const ProjectDeployment& deployment) const;
  void Write(json::Writer& w) const;
};

// Key `install`: a compiled project package that the Manager stages and installs. Its rule is a
// step of ManagerRequest::Validate.
struct ManagerInstall {
  std::string package;  // "pkg-" + sha256 + ".vornpkg"
  std::string sha256;
  std::string buildId;
  std::vector<RuntimeCredential> credentials;  // left out when empty
  std::string projectName;                     // left out when empty
  std::optional<ProjectReplacement> replacement;
  std::optional<FramePolicy> framePolicy;

  void Write(json::Writer& w) const;
};

// Prints the record with the credentials' passwords masked.
void PrintTo(const ManagerInstall& install, std::ostream* os);

}  // namespace managerwire
