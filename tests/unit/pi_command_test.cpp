/*
 * Pins the exact text and JSON that the pi command prints for a PiProbeResult, and the exit code
 * it returns. Hand-built results go straight into print_pi_report or pi_probe_json, so these tests
 * cover formatting and the choice of verdict, not probing. The last test drives run_pi_probe_with
 * with a fake SSH check. It shows that the exit status reports whether the given host is
 * SSH-ready, in text and JSON mode alike.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands/pi.h"

namespace zav {
namespace {

using tools::NetAdapter;
using tools::PiCandidate;
using tools::PiProbeResult;

// Captures print_pi_report's output as a string so whole reports can be compared.
std::string report(const PiProbeResult& r) {
  std::ostringstream out;
  print_pi_report(r, out);
  return out.str();
}

const NetAdapter kEthUp{.name = "eth0", .status = "Up", .ipv4 = "192.168.1.5"};
const NetAdapter kUsbLinkLocal{.name = "usb0", .status = "Up", .ipv4 = "169.254.3.4", .link_local = true};
const NetAdapter kWifiDown{.name = "wlan0", .status = "Disconnected"};
const NetAdapter kOddStatus{.name = "eth9", .status = "Not Present"};
// Lower-case "up" does not count as an active link: alongside a disconnected adapter the verdict
// is still "No active network link".
const NetAdapter kLowerUp{.name = "eth8", .status = "up"};

TEST(PiReport, WholeReportWithAnSshReadyPi) {
  PiProbeResult r{
      .interfaces = {kEthUp, kUsbLinkLocal, kWifiDown, kOddStatus},
      .candidates = {{.ip = "192.168.1.20", .mac = "b827ebaabbcc", .source = "arp", .label = "Raspberry Pi (1/2/3/Zero)", .ssh_open = true},
                     {.ip = "192.168.137.9", .source = "sweep", .ssh_open = true},
                     {.ip = "pi.lan", .source = "manual"}},
  };
  EXPECT_EQ(report(r),
            "Interfaces:\n"
            "  [ok] eth0: Up - 192.168.1.5\n"
            "  [ok] usb0: Up - 169.254.3.4 [link-local - no DHCP]\n"
            "  [XX] wlan0: Disconnected - no IPv4\n"
            "  [??] eth9: Not Present - no IPv4\n"
            "\nRaspberry Pi candidates:\n"
            "  [ok] 192.168.1.20 | Raspberry Pi (1/2/3/Zero) | b827ebaabbcc | via arp - SSH:22 open\n"
            "  [ok] 192.168.137.9 | via sweep - SSH:22 open\n"
            "  [XX] pi.lan | via manual - SSH:22 closed\n"
            "\nVerdict:\n"
            "  [ok] Pi reachable and SSH-ready at 192.168.1.20.\n"
            "       Next: ssh <user>@192.168.1.20   (then zav setup can proceed)\n");
}

// With no SSH-open candidate the verdict falls through in turn: a candidate exists (the first one,
// pi.lan, is named), an Up link with nothing found, or no Up link at all, which includes an empty
// interface list.
TEST(PiReport, VerdictsWithoutAnSshReadyPi) {
  struct Case {
    PiProbeResult result;
    std::string tail;
  } cases[] = {
      {{.interfaces = {kEthUp}, .candidates = {{.ip = "pi.lan", .source = "manual"}, {.ip = "10.0.0.2", .source = "arp"}}},
       "\nVerdict:\n"
       "  [!]  Pi found at pi.lan but SSH (port 22) is not open.\n"
       "       Enable SSH on the Pi (Raspberry Pi Imager -> SSH, or `sudo raspi-config`)\n"
       "       and authorize your public key.\n"},
      {{.interfaces = {kWifiDown, kEthUp}},
       "  (none found)\n\nVerdict:\n"
       "  [XX] Link is up but no Pi detected (no Pi-OUI MAC, no mDNS, no SSH).\n"
       "       Try `zav pi probe --sweep`, or pass the IP: `zav pi probe --host <ip>`.\n"},
      {{.interfaces = {kWifiDown, kLowerUp}},
       "  (none found)\n\nVerdict:\n"
       "  [XX] No active network link to a Pi.\n"
       "       Check: Pi is powered and booted (~60s), Ethernet cable seated both ends,\n"
       "       link LEDs lit. On a direct cable, enable Windows ICS so the Pi gets an IP.\n"},
      {{},
       "Interfaces:\n  (link status not available on this platform)\n\nRaspberry Pi candidates:\n  (none found)\n\nVerdict:\n"
       "  [XX] No active network link to a Pi.\n"
       "       Check: Pi is powered and booted (~60s), Ethernet cable seated both ends,\n"
       "       link LEDs lit. On a direct cable, enable Windows ICS so the Pi gets an IP.\n"},
  };
  for (const Case& c : cases) {
    std::string text = report(c.result);
    // Guards the substr below, which would throw if the report were shorter than the expected
    // tail.
    ASSERT_GE(text.size(), c.tail.size());
    // Only the tail is compared, so each case pins its verdict without restating the interface
    // section.
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
  }
}

TEST(PiReport, JsonDocument) {
  PiProbeResult r{
      .interfaces = {kUsbLinkLocal, kWifiDown},
      .candidates = {{.ip = "10.0.0.7", .source = "sweep", .ssh_open = true},
                     {.ip = "10.0.0.3", .mac = "dca632000001", .source = "arp", .label = "Raspberry Pi 4 / 400 / CM4", .ssh_open = true},
                     {.ip = "10.0.0.4", .source = "mdns", .label = "raspberrypi"}},
  };
  std::string text = pi_probe_json(r);
  // The parse comparison below ignores layout, so this prefix pins it: keys in sorted order with
  // two-space indentation.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"candidates\": [\n");
  auto doc = nlohmann::json::parse(text);
  // A missing mac or label becomes null, and ssh_ready keeps candidate order rather than sorting
  // addresses. One Up adapter makes link_up true even when it is link-local.
  EXPECT_EQ(doc, nlohmann::json::parse(R"({
    "candidates": [
      {"ip": "10.0.0.7", "label": null, "mac": null, "source": "sweep", "ssh_open": true},
      {"ip": "10.0.0.3", "label": "Raspberry Pi 4 / 400 / CM4", "mac": "dca632000001", "source": "arp", "ssh_open": true},
      {"ip": "10.0.0.4", "label": "raspberrypi", "mac": null, "source": "mdns", "ssh_open": false}],
    "interfaces": [
      {"ipv4": "169.254.3.4", "link_local": true, "name": "usb0", "status": "Up"},
      {"ipv4": null, "link_local": false, "name": "wlan0", "status": "Disconnected"}],
    "link_up": true,
    "ssh_ready": ["10.0.0.7", "10.0.0.3"]})"));
  // An adapter whose status is lower-case "up" leaves link_up false.
  auto empty = nlohmann::json::parse(pi_probe_json({.interfaces = {kLowerUp}}));
  EXPECT_EQ(empty, nlohmann::json::parse(R"({"candidates": [], "interfaces": [
      {"ipv4": null, "link_local": false, "name": "eth8", "status": "up"}], "link_up": false, "ssh_ready": []})"));
}

TEST(PiReport, ExitCodeIsTheAnswerInBothForms) {
  struct Case {
    std::set<std::string> open;
    int code;
  } cases[] = {{{}, 1}, {{"pi.lan"}, 0}};
  for (const Case& c : cases) {
    tools::PiProbeSources sources;
    // Only the SSH check is replaced; pi.lan counts as open just when the case lists it.
    sources.ssh_port_open = [&](const std::string& host, std::chrono::milliseconds) { return c.open.count(host) > 0; };
    for (bool json : {false, true}) {
      std::ostringstream out;
      // Exit code 0 means the given host answered on SSH and 1 means it did not, whichever output
      // format is chosen.
      CommandOutcome outcome = run_pi_probe_with({.host = "pi.lan", .json = json}, sources, out);
      ASSERT_TRUE(outcome.ends_process());
      EXPECT_EQ(outcome.exit_code(), c.code) << json;
      EXPECT_NE(out.str().find("pi.lan"), std::string::npos);
      if (!json && c.code == 1) {
        EXPECT_NE(out.str().find("[!]  Pi found at pi.lan but SSH"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace zav
