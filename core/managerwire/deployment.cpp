/*
 * Validates and serializes the records that carry a project package to a panel.
 * FramePolicy::CanonicalOrigins does the frame work: it checks format and bound, refuses empty or
 * whitespace-bearing entries, joins the rest with single spaces for webframes::Parse, and sorts
 * what Parse returns; Validate and Equal both go through it. ProjectReplacement reuses
 * ProjectDeployment::Validate by building the deployment it expects, and Matches compares
 * identifiers only once both sides validate.
 */
#include "core/managerwire/deployment.h"

#include <algorithm>

#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/managerwire/internal/fields.h"
#include "core/runtimecatalog/text.h"
#include "core/webframes/webframes.h"

namespace managerwire {

namespace {

constexpr size_t kMaxDisplayName = 200;
constexpr size_t kMaxState = 80;

// Decodes code point by code point, so multi-byte spaces such as U+00A0 and U+3000 are caught as
// well as ASCII blanks.
bool HasUnicodeSpace(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    base::Rune r = base::DecodeRune(s, pos);
    if (base::IsUnicodeSpace(r.cp)) return true;
    pos += r.len;
  }
  return false;
}

}  // namespace

void FramePolicy::Write(json::Writer& w) const {
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  w.Key("origins");
  // An absent list is written as null rather than left out, so it stays distinct from an empty
  // one.
  if (!origins) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& o : *origins) w.String(o);
    w.EndArray();
  }
  w.EndObject();
}

base::Result<std::vector<std::string>> FramePolicy::CanonicalOrigins(
    const std::optional<FramePolicy>& policy) {
  // An absent policy yields no origins without error; a present policy must still carry a list,
  // even an empty one.
  if (!policy) return std::vector<std::string>{};
  if (policy->formatVersion != 1 || !policy->origins ||
      policy->origins->size() > kMaxFrameOrigins) {
    return Refuse(kErrFramePolicy);
  }
  std::string joined;
  for (const auto& entry : *policy->origins) {
    // Entries are joined with spaces before parsing, so an entry holding a blank would split into
    // two origins; refusing whitespace here keeps one entry to exactly one origin.
    if (entry.empty() || HasUnicodeSpace(entry)) {
      return Refuse(kErrFrameEntry);
    }
    if (!joined.empty()) joined += ' ';
    joined += entry;
  }
  auto origins = webframes::Parse(joined);
  if (!origins) return origins;
  std::sort(origins->begin(), origins->end());
  return origins;
}

base::Status FramePolicy::Validate(const std::optional<FramePolicy>& policy) {
  if (auto origins = CanonicalOrigins(policy); !origins) return std::unexpected(origins.error());
  return {};
}

bool FramePolicy::Equal(const std::optional<FramePolicy>& a, const std::optional<FramePolicy>& b) {
  // Both absent compare equal; an absent policy never equals a present one, even one with an empty
  // list.
  if (!a || !b) return !a && !b;
  auto x = CanonicalOrigins(a);
  auto y = CanonicalOrigins(b);
  // An invalid policy equals nothing, not even itself.
  return x && y && *x == *y;
}

bool ProjectDisplayNameValid(std::string_view name) {
  return runtimecatalog::Text(name, kMaxDisplayName, false);
}

base::Status ProjectDeployment::Validate() const {
  // Every status rule is checked before the build pair, so a record with a bad projectId and a
  // missing buildId reports the status error.
  if (feature != kReplacementFeature || !base::IsDigest(revision) ||
      !base::IsManagerIdentifier(projectId) || !base::IsManagerIdentifier(profileId) ||
      !ProjectDisplayNameValid(projectName) || state.empty() || state.size() > kMaxState ||
      base::HasNulOrLineBreak(state)) {
    return Refuse(kErrDeploymentStatus);
  }
  // Build and manifest travel as a pair: both empty is accepted, otherwise both must be well
  // formed.
  const bool neither = buildId.empty() && manifestSha256.empty();
  if (!neither && !(base::IsManagerIdentifier(buildId) && base::IsDigest(manifestSha256))) {
    return Refuse(kErrDeploymentBuild);
  }
  return {};
}

void ProjectDeployment::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("feature", feature);
  w.Field("revision", revision);
  w.Field("projectId", projectId);
  w.Field("profileId", profileId);
  TextUnlessEmpty(w, "projectName", projectName);
  TextUnlessEmpty(w, "buildId", buildId);
  TextUnlessEmpty(w, "manifestSha256", manifestSha256);
  w.Field("state", state);
  w.EndObject();
}

base::Status ProjectReplacement::Validate() const {
  if (!confirmed || dataPolicy != kReplacementDataPolicy) {
    return Refuse(kErrReplacementConsent);
  }
  // The empty name and the state "reviewed" always pass, so only the expected identifiers and the
  // build pair can fail this check.
  ProjectDeployment expected{.feature = kReplacementFeature,
                             .revision = expectedRevision,
                             .projectId = expectedProjectId,
                             .profileId = expectedProfileId,
                             .projectName = "",
                             .buildId = expectedBuildId,
                             .manifestSha256 = expectedManifestSha256,
                             .state = "reviewed"};
  return expected.Validate();
}

bool ProjectReplacement::Matches(const ProjectDeployment& d) const {
  // Name and state are not compared; only identifiers, revision and the build pair decide.
  return Validate() && d.Validate() && d.revision == expectedRevision &&
         d.projectId == expectedProjectId && d.profileId == expectedProfileId &&
         d.buildId == expectedBuildId && d.manifestSha256 == expectedManifestSha256;
}

void ProjectReplacement::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("expectedRevision", expectedRevision);
  w.Field("expectedProjectId", expectedProjectId);
  w.Field("expectedProfileId", expectedProfileId);
  TextUnlessEmpty(w, "expectedBuildId", expectedBuildId);
  TextUnlessEmpty(w, "expectedManifestSha256", expectedManifestSha256);
  w.Field("dataPolicy", dataPolicy);
  w.FieldBool("confirmed", confirmed);
  w.EndObject();
}

void ManagerInstall::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("package", package);
  w.Field("sha256", sha256);
  w.Field("buildId", buildId);
  ListUnlessEmpty(w, "credentials", credentials);
  TextUnlessEmpty(w, "projectName", projectName);
  RecordUnlessAbsent(w, "replacement", replacement);
  RecordUnlessAbsent(w, "framePolicy", framePolicy);
  w.EndObject();
}

void PrintTo(const ManagerInstall& install, std::ostream* os) {
  ManagerInstall shown = install;
  MaskPasswords(shown.credentials);
  PrintJSON(shown, os);
}

}  // namespace managerwire
