// Release records from a feed: the signed envelope is read strictly and leniently, and a record
// signed with the server's key goes through the whole proof a server and a Windows host make
// (scope, contracts, metadata, compatibility, version). What is accepted decodes on its own, and
// a decoded record writes as one that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "core/updates/envelope.h"
#include "core/updates/manager.h"
#include "core/updates/release.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"
#include "fuzz/support/signing.h"

VO_FUZZ_JSON_MUTATOR("payload", "signature", "schema", "product", "component", "platform",
                     "artifact", "authenticode", "info", "version", "path", "sha256", "size",
                     "modTime", "compatibility", "os", "arch", "variant", "libc", "family",
                     "minimumVersion", "minimumOsVersion", "updateGuardProtocol", "features",
                     "manager", "connector", "ostrel", "protocol", "stateSchema",
                     "readableStateSchemas", "binarySha256", "binarySize", "directory",
                     "inventorySha256", "hostSha256", "K58342", "linux-amd64", "windows-amd64",
                     "runtime-manager", "Application", "glibc", "quenn", "software-update-v1",
                     "software-boot-recovery-v1")

using fuzzsupport::Require;

namespace {

std::string Written(const updates::Release& r) {
  std::string out;
  json::Writer w(out);
  updates::Write(w, r);
  Require(w.Finish().has_value(), "a release writes");
  return out;
}

// Managers of the components and hosts a feed serves, all trusting the process's key.
struct Managers {
  updates::Manager list[4];
};

const Managers& TheManagers() {
  static const Managers* managers = [] {
    const std::string& pem = fuzzsupport::RSASigner::Get().PublicPEM();
    selfupdate::HostCapabilities linux_host = updates::ServerHost();
    linux_host.Arch = "amd64";
    linux_host.LibcVersion = "2.36";
    auto source = [&](const char* component, selfupdate::HostCapabilities host) {
      return updates::Source{.Ostrel = "",
                             .PublicKey = pem,
                             .Component = component,
                             .Version = "1.2.3",
                             .FeedBaseURL = updates::kDefaultReleaseFeed,
                             .Host = std::move(host)};
    };
    return new Managers{{updates::Manager(source("ostrel", linux_host)),
                         updates::Manager(source("connector", updates::WindowsHost())),
                         updates::Manager(source("runtime-manager", linux_host)),
                         updates::Manager(source("ostrel", updates::WindowsHost()))}};
  }();
  return *managers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Managers& managers = TheManagers();

  // The bytes as the envelope a feed serves.
  for (bool strict : {false, true}) {
    auto e = updates::ParseEnvelope(text, strict);
    if (e && !e->payload.empty()) {
      auto payload = json::Parse(e->payload);
      Require(payload && json::Identical(*payload, e->tree), "the payload is the tree read");
    }
  }
  (void)managers.list[0].Verify(text);

  // The bytes as the record inside a signed envelope.
  auto decoded = updates::DecodeRelease(text);
  if (decoded) {
    const std::string written = Written(*decoded);
    auto again = updates::DecodeRelease(written);
    Require(again && Written(*again) == written, "a written release decodes to itself");
  }
  if (!json::Check(text)) return 0;
  const std::string envelope = fuzzsupport::RSASigner::Get().Envelope(text);
  for (const updates::Manager& m : managers.list) {
    auto verified = m.Verify(envelope);
    if (!verified) continue;
    Require(decoded.has_value(), "a verified release decodes");
    Require(Written(*verified) == Written(*decoded), "the verified release is the decoded one");
    Require(verified->envelope == envelope, "a verified release keeps its envelope");
    Require(updates::newer(verified->info.version, m.source().Version), "only newer releases");
  }
  return 0;
}
