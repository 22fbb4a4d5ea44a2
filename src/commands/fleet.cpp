// `zav fleet`: the fleet snapshot as indented JSON, drawn once, or redrawn in
// place every interval until Ctrl+C ends the process. A refresh that fails
// keeps the last good snapshot on screen with the failure below it. When
// standard output is not a terminal each view is written after the last.
#include "commands/fleet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "commands/fleet_view.h"
#include "commands/platform_text.h"
#include "commands/sign_in_words.h"
#include "config/config_snapshot.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "tools/cloud/fleet_status.h"
#include "tools/run/terminal_style.h"

namespace zav {
namespace {

using nlohmann::json;

constexpr const char* kOffline =
    "zav is in offline mode — fleet status comes from the platform. Run `zav auth login` (or unset ZAV_OFFLINE) "
    "first.";
constexpr double kShortestWait = 0.5;
// Far beyond any real refresh period, far inside what a duration can hold.
constexpr double kLongestWait = 1e9;

// The server as the header shows it; none when config.json could not be read.
std::string host_text(const ConfigSnapshot& snapshot) {
  if (snapshot.load_error) return "";
  std::string host = snapshot.config.diagnosis.server_url;
  for (size_t at; (at = host.find("https://")) != std::string::npos;) host.erase(at, 8);
  return host;
}

std::string utc_time_of_day() {
  std::time_t now = std::time(nullptr);
  if (now < 0) now = 0;
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  return fmt::format("{:02}:{:02}:{:02}", parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// What one command draws with: its options and the server it shows.
struct FleetScreen {
  const FleetArgs& args;
  std::string host;
};

// One fetch of the snapshot as the configuration now stands.
Result<json> fetch_fleet(const ConfigSnapshot& snapshot, const FleetArgs& args) {
  auto session = tools::platform_session(snapshot);
  if (!session) return Error(ErrorKind::offline, kOffline);
  auto fleet = tools::fetch_fleet_status(*session, args.deployment);
  if (!fleet) return with_controls_shown(with_sign_in_hint(std::move(fleet).error()));
  return fleet;
}

std::string draw(const json& fleet, const FleetScreen& screen) {
  return render_fleet_view(fleet, FleetViewFrame{screen.host, utc_time_of_day(), screen.args.watch,
                                                 screen.args.interval, stdout_colors_enabled()});
}

std::chrono::duration<double> refresh_wait(double interval) {
  double seconds = std::isnan(interval) ? kShortestWait : std::clamp(interval, kShortestWait, kLongestWait);
  return std::chrono::duration<double>(seconds);
}

size_t line_count(const std::string& view) { return static_cast<size_t>(std::count(view.begin(), view.end(), '\n')) + 1; }

Status write_out(const std::string& text) {
  std::cout << text << std::flush;
  if (std::cout) return {};
  return Error(ErrorKind::io, platform::os_error_text(errno));
}

// Never returns but by a failure to write: Ctrl+C ends the process. Each
// refresh reads the configuration again, so a sign-out or a new sign-in in
// another terminal shows at the next one.
Status watch(json fleet, FleetScreen& screen) {
  const bool terminal = platform::stdout_is_terminal();
  std::string drawn = draw(fleet, screen);
  if (Status written = write_out(drawn + "\n"); !written) return written;
  for (;;) {
    std::this_thread::sleep_for(refresh_wait(screen.args.interval));
    ConfigSnapshot snapshot = take_config_snapshot();
    screen.host = host_text(snapshot);
    auto fresh = fetch_fleet(snapshot, screen.args);
    if (fresh) fleet = std::move(*fresh);
    std::string view = draw(fleet, screen);
    if (!fresh) view += "\n" + red("refresh failed: " + fresh.error().message(), stdout_colors_enabled());
    std::string erase = terminal ? erase_lines_above(line_count(drawn)) : std::string();
    if (Status written = write_out(erase + view + "\n"); !written) return written;
    drawn = std::move(view);
  }
}

}  // namespace

CommandOutcome run_fleet(const FleetArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  auto fleet = fetch_fleet(snapshot, args);
  if (!fleet) return std::move(fleet).error();
  FleetScreen screen{args, host_text(snapshot)};
  if (args.json) return write_out(dump_printable_json(*fleet, 2) + "\n");
  if (!args.watch) return write_out(draw(*fleet, screen) + "\n");
  return watch(std::move(*fleet), screen);
}

}  // namespace zav
