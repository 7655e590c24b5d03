/*
 * Checks that an installed Connector release carries the compiler Host it names. CheckConnector
 * first has Verify check the release, then reads both descriptors through Root and decodes them
 * with StrictRecord. It then ties them together: the Host descriptor must hash to the digest the
 * Connector descriptor records, and each inventoried file below CompilerHost must carry the digest
 * the Host descriptor lists for it. Refusals are kInvalid errors with fixed messages.
 */
#include "core/installation/connector.h"

#include <fcntl.h>

#include "core/base/hash.h"
#include "core/installation/inventory.h"
#include "core/installation/strict.h"
#include "core/platform/file.h"
#include "core/platform/root.h"

namespace installation {
namespace {

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

base::Result<std::string> ReadListed(const std::string& directory, std::string_view name,
                                     int64_t limit) {
  auto root = platform::Root::Open(directory);
  if (!root) return std::unexpected(root.error());
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  auto f = root->OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!f) return std::unexpected(f.error());
  return platform::ReadUpTo(f->fd(), static_cast<uint64_t>(limit));
}

bool HasDigest(const CompilerHostDescriptor& host, const std::string& path) {
  auto it = host.files.find(path);
  // A null digest decodes to an empty string, so a file listed that way does not count here.
  return it != host.files.end() && !it->second.empty();
}

}  // namespace

std::string ExecutableName(std::string_view base, std::string_view platform) {
  std::string name(base);
  // ("bin/node", "windows-amd64") gives "bin/node.exe"; other platforms keep the name unchanged.
  if (platform.starts_with("windows-")) name += ".exe";
  return name;
}

base::Result<ConnectorDescriptor> DecodeConnectorDescriptor(std::string_view bytes) {
  ConnectorDescriptor d;
  StrictRecord r(bytes, {"formatVersion", "component", "version", "hostDirectory", "hostSHA256"});
  r.Int("formatVersion", d.formatVersion);
  r.Text("component", d.component);
  r.Text("version", d.version);
  r.Text("hostDirectory", d.hostDirectory);
  r.Text("hostSHA256", d.hostSHA256);
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return d;
}

base::Result<CompilerHostDescriptor> DecodeCompilerHostDescriptor(std::string_view bytes) {
  CompilerHostDescriptor d;
  StrictRecord r(bytes, {"formatVersion", "platform", "node", "entry", "files"});
  r.Int("formatVersion", d.formatVersion);
  r.Text("platform", d.platform);
  r.Text("node", d.node);
  r.Text("entry", d.entry);
  if (const json::Object* files = r.Object("files")) {
    for (const json::Member& m : *files) {
      // A null digest is kept as an empty string. On a repeated key, emplace keeps the first
      // entry.
      if (m.value.IsNull()) {
        d.files.emplace(std::string(m.Key()), std::string());
        continue;
      }
      if (!m.value.IsString())
        return base::Fail(base::Code::kInvalid, "json: host file digest must be a string");
      d.files.emplace(std::string(m.Key()), std::string(m.value.Str()));
    }
  }
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return d;
}

base::Result<CompilerHostBinding> CheckConnector(const std::string& directory,
                                                 std::string_view version,
                                                 std::string_view platform) {
  auto inventory = Verify(directory, "connector", version);
  if (!inventory) return std::unexpected(inventory.error());
  const auto& files = inventory->files;

  auto listed = files.find(std::string(kConnectorDescriptorFile));
  // The descriptor must be in the verified inventory and listed at no more than 4096 bytes before
  // it is read.
  if (listed == files.end() || listed->second.bytes > kMaxConnectorDescriptorBytes) {
    return Refuse(kErrConnectorDescriptorFile);
  }
  auto bytes = ReadListed(directory, kConnectorDescriptorFile, kMaxConnectorDescriptorBytes + 1);
  if (!bytes) return std::unexpected(bytes.error());
  auto descriptor = DecodeConnectorDescriptor(*bytes);
  if (!descriptor || descriptor->formatVersion != 1 || descriptor->component != "connector" ||
      descriptor->version != version || descriptor->hostDirectory != kHostDirectory ||
      !base::IsSha256Hex(descriptor->hostSHA256)) {
    return Refuse(kErrConnectorDescriptor);
  }

  const std::string host_root = directory + "/" + std::string(kHostDirectory);
  // The Host descriptor is refused here only when it is listed as too large; whatever is read must
  // still hash to hostSHA256 below.
  if (auto h = files.find(std::string(kHostDescriptorFile));
      h != files.end() && h->second.bytes > kMaxHostDescriptorBytes) {
    return Refuse(kErrHostOversized);
  }
  auto host_bytes = ReadListed(directory, kHostDescriptorFile, kMaxHostDescriptorBytes + 1);
  if (!host_bytes) return std::unexpected(host_bytes.error());

  const std::string node = ExecutableName("bin/node", platform);
  const std::string connector = ExecutableName("vorn-connector", platform);
  auto host = DecodeCompilerHostDescriptor(*host_bytes);
  // The digest covers the raw bytes, so any change to the Host descriptor fails here. node and the
  // entry must also carry digests, and the connector executable must be in the inventory.
  if (base::Sha256Hex(*host_bytes) != descriptor->hostSHA256 || !host || host->formatVersion != 1 ||
      host->platform != platform || host->node != node || host->entry != kHostEntry ||
      !HasDigest(*host, node) || !HasDigest(*host, std::string(kHostEntry)) ||
      !files.contains(connector)) {
    return Refuse(kErrHostIdentity);
  }

  const std::string prefix = std::string(kHostDirectory) + "/";
  size_t count = 0;
  for (const auto& [path, f] : files) {
    // Every other inventoried file below CompilerHost/ is looked up without that prefix and must
    // have the same digest as its inventory entry.
    if (!path.starts_with(prefix) || path == kHostDescriptorFile) continue;
    auto it = host->files.find(path.substr(prefix.size()));
    if (it == host->files.end() || it->second != f.sha256) return Refuse(kErrHostFiles);
    ++count;
  }
  // Each counted path matches a distinct Host entry, so equal counts mean every Host entry is
  // installed. A Host listing three files with two installed gives 2 != 3 and is incomplete. At
  // least two files must be counted.
  if (count <= 1 || count != host->files.size()) return Refuse(kErrHostIncomplete);
  return CompilerHostBinding{host_root, descriptor->hostSHA256};
}

}  // namespace installation
