// The listen endpoint, the desktop record and the release folder checks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/http/hostport.h"
#include "core/installation/connector.h"
#include "core/installation/inventory.h"
#include "core/installation/strict.h"
#include "core/json/write.h"
#include "core/platform/file.h"
#include "core/platform/private.h"
#include "core/updates/bundle.h"
#include "core/updates/supervise.h"
#include "desktopapp/desktopapp.h"
#include "desktopapp/internal/shared.h"

namespace desktopapp {
namespace {

// loadRecord reads at most this many bytes of the desktop record before decoding it.
constexpr size_t kRecordBytes = 4097;

// The canonical text of a literal IP, with whether it is loopback and whether it may listen.
struct IP {
  std::string text;
  bool loopback = false;
  bool specific = false;
  bool v6 = false;
};

// Tries IPv4 text first, then IPv6, and returns nullopt for anything else, including host names.
// The text field is the inet_ntop form, so equal addresses written differently compare equal as
// strings; for example "0:0::1" becomes "::1".
std::optional<IP> ParseIP(std::string_view host) {
  std::string h(host);
  IP ip;
  char buf[INET6_ADDRSTRLEN];
  in_addr a4;
  in6_addr a6;
  if (::inet_pton(AF_INET, h.c_str(), &a4) == 1) {
    const uint32_t v = ntohl(a4.s_addr);
    ip.loopback = (v >> 24) == 127;
    ip.specific = v != 0 && (v >> 28) != 0xE;
    ip.text = ::inet_ntop(AF_INET, &a4, buf, sizeof buf);
    return ip;
  }
  if (::inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    ip.v6 = true;
    ip.loopback = IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
    ip.specific = !IN6_IS_ADDR_UNSPECIFIED(&a6) && !IN6_IS_ADDR_MULTICAST(&a6);
    ip.text = ::inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return ip;
  }
  return std::nullopt;
}

std::string JoinHostPort(const std::string& host, int64_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unexpected<base::Error> Invalid() {
  return base::Fail(base::Code::kInvalid, kErrInvalidOwner);
}

}  // namespace

// An empty listen string defaults to loopback with the given port. Otherwise the port is taken
// from the listen text and the port argument is not used. The host must be a literal, specific IP.
// A non-loopback host also needs either trusted or a token of at least 32 bytes.
base::Result<Endpoint> ListenEndpoint(std::string_view listen, int64_t port, bool trusted,
                                      size_t token_bytes) {
  std::string text(listen);
  if (text.empty()) text = "127.0.0.1:" + std::to_string(port);
  auto hp = http::SplitHostPort(text);
  if (!hp) return base::Fail(base::Code::kInvalid, kErrListenSplit);
  int64_t p = 0;
  // The port must be parsed in full. "80x" leaves end short of the text and is rejected, and the
  // empty-port test catches "host:".
  auto [end, ec] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), p);
  auto ip = ParseIP(hp->host);
  if (!ip || !ip->specific || hp->port.empty() || ec != std::errc() ||
      end != hp->port.data() + hp->port.size() || p < 1 || p > 65535) {
    return base::Fail(base::Code::kInvalid, kErrListenSpecific);
  }
  if (!ip->loopback && !trusted && token_bytes < 32) {
    return base::Fail(base::Code::kInvalid, kErrListenNetwork);
  }
  Endpoint e;
  // The address is rebuilt from the canonical text, so "[0:0:0:0:0:0:0:1]:9000" comes out as
  // "[::1]:9000".
  e.listen = JoinHostPort(ip->text, p);
  e.base = "http://" + e.listen;
  return e;
}

// The host key is written only when it is non-empty, and DecodeRecord reads a missing host as
// empty, so an encode and decode round trip keeps the record equal.
std::string Encode(const record& r) {
  std::string out;
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  w.FieldInt("OwnerPID", r.OwnerPID);
  w.FieldInt("ServerPID", r.ServerPID);
  w.FieldInt("Port", r.Port);
  w.Field("Version", r.Version);
  if (!r.host.empty()) w.Field("host", r.host);
  w.EndObject();
  out += '\n';
  return out;
}

// StrictRecord accepts only the five listed keys, and Done reports any parse or key error. After
// that, both PIDs must be positive, the port must be in 1 to 65535 and the version must be
// non-empty. A host that is present must be a literal IP other than the unspecified address. The
// canonical text means "0::0" is also caught as "::".
base::Result<record> DecodeRecord(std::string_view bytes) {
  record r;
  installation::StrictRecord s(bytes, {"OwnerPID", "ServerPID", "Port", "Version", "host"});
  s.Int("OwnerPID", r.OwnerPID);
  s.Int("ServerPID", r.ServerPID);
  s.Int("Port", r.Port);
  s.Text("Version", r.Version);
  s.Text("host", r.host);
  if (auto st = s.Done(); !st) return std::unexpected(st.error());
  if (r.OwnerPID <= 0 || r.ServerPID <= 0 || r.Port < 1 || r.Port > 65535 || r.Version.empty()) {
    return Invalid();
  }
  if (!r.host.empty()) {
    auto ip = ParseIP(r.host);
    if (!ip || ip->text == "0.0.0.0" || ip->text == "::") return Invalid();
  }
  return r;
}

base::Result<record> loadRecord(const platform::Paths& paths) {
  const std::string path = paths.Data + "/" + std::string(kDesktopFile);
  // With O_NONBLOCK the open does not wait when the path is a FIFO.
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid()) return base::FailSys("open " + path, errno);
  // The check runs on the descriptor that was already opened, so the file that is checked is the
  // same one that is read.
  if (auto s = platform::checkPrivateHandle(f.fd(), false); !s) return std::unexpected(s.error());
  auto bytes = platform::ReadUpTo(f.fd(), kRecordBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return DecodeRecord(*bytes);
}

std::string BaseAddress(const record& r) {
  return "http://" + JoinHostPort(r.host.empty() ? "127.0.0.1" : r.host, r.Port);
}

// All four health fields must match, including the recorded version and server PID. A different
// server answering on the same port therefore does not count as healthy.
bool healthy(const base::Context& ctx, const record& r) {
  auto doc = updates::fetchHealth(BaseAddress(r) + "/health", &ctx);
  return doc && updates::healthText(*doc, "application", "Vorn Ostrel API") &&
         updates::healthText(*doc, "engine", "quenn") &&
         updates::healthText(*doc, "version", r.Version) &&
         updates::healthInt(*doc, "processId", r.ServerPID);
}

// The server program beside the desktop program.
std::string ServerName() { return installation::ExecutableName("vorn-ostrel", "linux"); }

// The folder must be absolute and already clean. Each ancestor is then checked with lstat as a
// real directory, so a symlink at any level fails. The walk for "/a/b" goes "/a/b", "/a", "/"; at
// "/a" rfind gives 0, and the max with 1 keeps the "/".
base::Result<std::string> validateRelease(const std::string& folder) {
  if (folder.empty() || folder.front() != '/' || platform::CleanPath(folder) != folder) {
    return base::Fail(base::Code::kInvalid, kErrCanonicalRelease);
  }
  for (std::string at = folder;; at = at.substr(0, std::max<size_t>(at.rfind('/'), 1))) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return base::Fail(base::Code::kInvalid, kErrReleaseLinks);
    }
    if (at == "/") break;
  }
  const std::string server = ServerName();
  // lstat is used, so a symlinked server program or index page is rejected as not a regular file.
  // On success the function returns the full path of the server program.
  for (const std::string& name : {server, std::string("ui/index.html")}) {
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return base::Fail(base::Code::kInvalid, std::string(kErrRegularFile) + ": " + name);
    }
  }
  return folder + "/" + server;
}

base::Status CheckRelease(const std::string& folder, const std::vector<std::string>& expected) {
  if (auto v = validateRelease(folder); !v) return std::unexpected(v.error());
  // Only the first expected version is passed on; an empty list passes an empty string.
  auto inv = installation::Verify(folder, "ostrel", expected.empty() ? "" : expected.front());
  if (!inv) return std::unexpected(inv.error());
  return {};
}

}  // namespace desktopapp
