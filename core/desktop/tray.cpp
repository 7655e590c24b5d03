#include "core/desktop/tray.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/base/url.h"

namespace desktop {

namespace {

constexpr auto kTick = std::chrono::seconds(2);

void Emit(const TrayOptions& o, std::string_view line) {
  if (o.Log) {
    o.Log(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string Describe(const MenuEntry& e, std::string_view indent) {
  std::string out = std::string(indent) + e.id + ": \"" + e.title + "\"";
  if (!e.tooltip.empty()) out += " (" + e.tooltip + ")";
  if (e.disabled) out += " disabled";
  if (e.hidden) out += " hidden";
  for (const auto& s : e.submenu) out += "\n" + Describe(s, std::string(indent) + "  ");
  return out;
}

}  // namespace

std::vector<MenuEntry> BuildMenu(const TrayOptions& o) {
  std::vector<MenuEntry> menu;
  menu.push_back({"status", o.Status ? o.Status() : "", "Stato locale", true, false, {}});
  menu.push_back({"version", o.Version, "Versione", true, false, {}});
  MenuEntry servers{"servers", "Vorn Ostrel", "Apri un Vorn Ostrel autorizzato", false, false, {}};
  std::vector<std::string> addresses;
  if (o.Ostrels) addresses = o.Ostrels();
  if (addresses.empty()) addresses.push_back(kDefaultOstrel);
  for (auto& a : addresses)
    servers.submenu.push_back({"server", a, "Apri Ostrel", false, false, {}});
  menu.push_back(std::move(servers));
  menu.push_back({"separator", "", "", false, false, {}});
  menu.push_back({"update",
                  "Controlla aggiornamenti",
                  "Verifica il feed firmato di Ostrel",
                  false,
                  !o.Update,
                  {}});
  menu.push_back({"restart", "Riavvia", "Attende le operazioni in corso", false, !o.Restart, {}});
  menu.push_back({"quit", "Esci", "Arresto sicuro", false, false, {}});
  return menu;
}

Tray::Tray(TrayOptions options) : options_(std::move(options)), menu_(BuildMenu(options_)) {}

void Tray::Click(std::string_view id) {
  const std::function<base::Status()>* action = nullptr;
  if (id == "update") action = &options_.Update;
  if (id == "restart") action = &options_.Restart;
  if (id == "quit") action = &options_.Quit;
  if (action == nullptr || !*action) return;
  if (auto st = (*action)(); !st) menu_.front().title = st.error().What();
}

void Tray::Tick() { menu_.front().title = options_.Status ? options_.Status() : ""; }

void RunTray(const base::Context& ctx, const TrayOptions& options) {
  Tray tray(options);
  Emit(options, "tray (stand-in): icon \"" + options.Name + " " + options.Version + "\"");
  for (const auto& e : tray.Menu()) Emit(options, "tray (stand-in): " + Describe(e, ""));
  std::string shown = tray.StatusTitle();
  while (!ctx.SleepFor(kTick)) {
    tray.Tick();
    if (tray.StatusTitle() != shown) {
      shown = tray.StatusTitle();
      Emit(options, "tray (stand-in): status \"" + shown + "\"");
    }
  }
  Emit(options, "tray (stand-in): removed");
}

std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

base::Status OpenOstrel(std::string_view address) {
  return OpenOstrel(address, [](const platform::Command& cmd) -> base::Status {
    auto child = platform::Child::Start(cmd);
    if (!child) return std::unexpected(child.error());
    // The opener is not waited for; its exit is collected in the background.
    std::thread([c = std::move(*child)]() mutable { (void)c.Wait(); }).detach();
    return {};
  });
}

base::Status OpenOstrel(std::string_view address, const Starter& start) {
  auto parts = base::SplitURL(address);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") return {};
  platform::Command cmd;
  cmd.path = FindProgram("xdg-open");
  // Without one on the PATH, starting the usual place fails with a clear "not found".
  if (cmd.path.empty()) cmd.path = "/usr/bin/xdg-open";
  cmd.args = {std::string(address)};
  cmd.env = platform::CurrentEnvironment();
  return start(cmd);
}

}  // namespace desktop
