// Signed releases of the server for feed tests: the files of an Ostrel bundle, the signed release
// record of an archive, and both together as a feed publishes them.
#pragma once

#include <map>
#include <string>

#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace testsupport {

// A shell script of `body`.
std::string Script(std::string body);

// The files of an Ostrel bundle for `platform` whose launcher passes its self-test.
std::map<std::string, BundleFile> OstrelFiles(const std::string& platform,
                                              std::string launcher = Script("exit 0"));

// One release on the feed: its archive and its signed record.
struct Published {
  std::string archive;
  std::string envelope;
  std::string platform;
};

// The release record's payload of `archive`, signed with `signature` (raw bytes), with the
// contract members `contract` (",\"ostrel\":{...}" or empty).
std::string ReleasePayload(const std::string& component, const std::string& platform,
                           const std::string& version, const std::string& archive,
                           const std::string& contract, const std::string& signature);

// An Ostrel release of `files` (OstrelFiles when empty), signed with ReleaseKey(); its archive is
// built in `tmp`.
Published OstrelRelease(const TempDir& tmp, const std::string& platform,
                        const std::string& version = "0.9.0",
                        std::map<std::string, BundleFile> files = {});

}  // namespace testsupport
