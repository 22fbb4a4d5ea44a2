/*
 * Tests Raspberry Pi discovery piece by piece and then as a whole. The pieces are adapters from
 * system interfaces, candidates from a neighbour table, merging and sorting candidate tables,
 * choosing sweep subnets, and bounded parallel SSH checks. FakeNetwork stands in for every source
 * of probe_pi_network: it serves fixed interfaces, neighbour text and name lookups, and records
 * each SSH check with its time-out. Later tests replace single sources to show that slow sources
 * are cut off by source_limit and that parallel checks stay within max_parallel_checks.
 */
#include "tools/boards/pi_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "support/zav_bench.h"

namespace zav::tools {
namespace {

using platform::NetworkInterface;
using std::chrono::milliseconds;

// Reads a text fixture from the network subdirectory of the test fixtures.
std::string network_fixture(const std::string& name) {
  return test::read_file(test::fixtures_dir() / "network" / name);
}

// What a test's fake network knows: a resolver table and the open SSH ports.
struct FakeNetwork {
  std::vector<NetworkInterface> interfaces;
  std::string neighbour_table;
  std::map<std::string, std::vector<std::string>> names;
  std::set<std::string> open;
  // Guards checks, since port checks may run on several threads at once.
  std::mutex mutex;
  // Records every ssh_port_open call in order, with its time-out, so tests can count sweep checks
  // and candidate checks separately.
  std::vector<std::pair<std::string, milliseconds>> checks;

  // The lambdas capture this and read members at call time. The FakeNetwork must therefore outlive
  // the returned sources, and edits made between probes are seen.
  PiProbeSources sources() {
    PiProbeSources s;
    s.interfaces = [this] { return interfaces; };
    s.neighbour_table = [this] { return neighbour_table; };
    s.resolve_ipv4 = [this](const std::string& host) {
      auto it = names.find(host);
      // Unknown names resolve to no addresses.
      return it == names.end() ? std::vector<std::string>{} : it->second;
    };
    s.ssh_port_open = [this](const std::string& host, milliseconds timeout) {
      std::lock_guard lock(mutex);
      checks.emplace_back(host, timeout);
      return open.count(host) > 0;
    };
    return s;
  }
};

// A model label comes from the first six hex digits of a lower-case, colon-free MAC; an unknown
// prefix, or a string shorter than six digits, gives nullopt.
TEST(PiProbe, ModelsByMacPrefix) {
  EXPECT_EQ(pi_model_for_mac("b827eb112233"), "Raspberry Pi (1/2/3/Zero)");
  EXPECT_EQ(pi_model_for_mac("dca632000000"), "Raspberry Pi 4 / 400 / CM4");
  EXPECT_EQ(pi_model_for_mac("e45f01000000"), "Raspberry Pi 4 / CM4");
  EXPECT_EQ(pi_model_for_mac("28cdc1000000"), "Raspberry Pi (Pico W / newer)");
  EXPECT_EQ(pi_model_for_mac("d83add000000"), "Raspberry Pi 5");
  EXPECT_EQ(pi_model_for_mac("2ccf67000000"), "Raspberry Pi 5");
  EXPECT_EQ(pi_model_for_mac("b827ec112233"), std::nullopt);
  EXPECT_EQ(pi_model_for_mac("b827e"), std::nullopt);
}

TEST(PiProbe, AdaptersFromTheSystemInterfaces) {
  std::vector<NetworkInterface> system{
      {.name = "lo", .loopback = true, .admin_up = true, .running = true, .ipv4 = {"127.0.0.1"}},
      {.name = "eth0", .admin_up = true, .running = true, .ipv4 = {"127.0.1.1", "192.168.1.5", "192.168.1.6"}},
      {.name = "eth1", .admin_up = true, .running = false, .ipv4 = {}},
      {.name = "usb0", .admin_up = true, .running = true, .ipv4 = {"169.254.12.7"}},
      {.name = "wlan0", .admin_up = false, .running = false, .ipv4 = {"127.0.0.2"}},
  };
  auto adapters = adapters_from_interfaces(system);
  ASSERT_EQ(adapters.size(), 4u);  // the loopback interface is not an adapter
  struct Expected {
    std::string name, status;
    std::optional<std::string> ipv4;
    bool link_local;
  } expected[] = {
      {"eth0", "Up", "192.168.1.5", false},
      {"eth1", "Disconnected", std::nullopt, false},
      {"usb0", "Up", "169.254.12.7", true},
      {"wlan0", "Disabled", std::nullopt, false},
  };
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i].name, expected[i].name);
    EXPECT_EQ(adapters[i].status, expected[i].status) << expected[i].name;
    EXPECT_EQ(adapters[i].ipv4, expected[i].ipv4) << expected[i].name;
    EXPECT_EQ(adapters[i].link_local, expected[i].link_local) << expected[i].name;
  }
}

TEST(PiProbe, NeighbourTableGivesPiAddressesOnce) {
  // Rows are kept only for Pi MAC prefixes, and each address appears once, in table order.
  auto found = arp_candidates(network_fixture("proc_net_arp.txt"));
  ASSERT_EQ(found.size(), 3u);
  // Upper-case digits normalise; the second line for .20 (another Pi prefix) gives nothing.
  EXPECT_EQ(found[0].ip, "192.168.1.20");
  EXPECT_EQ(found[0].mac, "b827ebaabbcc");
  EXPECT_EQ(found[0].label, "Raspberry Pi (1/2/3/Zero)");
  EXPECT_EQ(found[0].source, "arp");
  EXPECT_FALSE(found[0].ssh_open);
  EXPECT_EQ(found[1].ip, "192.168.1.21");
  EXPECT_EQ(found[1].label, "Raspberry Pi 4 / 400 / CM4");
  EXPECT_EQ(found[2].ip, "10.42.0.57");
  EXPECT_EQ(found[2].mac, "2ccf67102030");
}

TEST(PiProbe, NeighbourLinesWithDashesAndCarriageReturns) {
  auto found = arp_candidates(network_fixture("arp_a_windows.txt"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ip, "192.168.137.44");
  EXPECT_EQ(found[0].mac, "e45f01aabbcc");
  // Empty input and a header-only table give no candidates.
  EXPECT_TRUE(arp_candidates("").empty());
  EXPECT_TRUE(arp_candidates("IP address HW type Flags HW address\n").empty());
}

TEST(PiProbe, MergeKeepsTheFirstSourceAndFillsGaps) {
  PiCandidateTable table;
  // Merges in four rounds. An address seen again keeps its first source and label but takes any
  // MAC or label it lacked.
  merge_pi_candidates(table, {{.ip = "10.0.0.9", .source = "manual"}});
  merge_pi_candidates(table, {{.ip = "10.0.0.9", .mac = "b827eb000001", .source = "arp", .label = "Raspberry Pi (1/2/3/Zero)"},
                              {.ip = "10.0.0.3", .mac = "dca632000001", .source = "arp", .label = "Raspberry Pi 4 / 400 / CM4"}});
  merge_pi_candidates(table, {{.ip = "10.0.0.3", .source = "mdns", .label = "raspberrypi.local"},
                              {.ip = "10.0.0.4", .source = "mdns", .label = "ubuntu.local"}});
  merge_pi_candidates(table, {{.ip = "10.0.0.4", .source = "sweep", .ssh_open = true}});
  ASSERT_EQ(table.size(), 3u);
  const PiCandidate& manual = table.at("10.0.0.9");
  EXPECT_EQ(manual.source, "manual");
  EXPECT_EQ(manual.mac, "b827eb000001");
  EXPECT_EQ(manual.label, "Raspberry Pi (1/2/3/Zero)");
  EXPECT_EQ(table.at("10.0.0.3").source, "arp");
  EXPECT_EQ(table.at("10.0.0.3").label, "Raspberry Pi 4 / 400 / CM4");
  EXPECT_EQ(table.at("10.0.0.4").source, "mdns");
  EXPECT_FALSE(table.at("10.0.0.4").ssh_open);  // the candidate check decides
}

TEST(PiProbe, SweptSubnetsAreTheDirectLinkOnes) {
  std::vector<NetAdapter> adapters{
      {.name = "a", .status = "Up", .ipv4 = "192.168.1.5"},
      {.name = "b", .status = "Up", .ipv4 = "192.168.137.1"},
      {.name = "c", .status = "Up", .ipv4 = "10.42.0.1"},
      {.name = "d", .status = "Up", .ipv4 = "192.168.137.77"},
      {.name = "e", .status = "Up", .ipv4 = "169.254.33.2", .link_local = true},
      {.name = "f", .status = "Up"},
      {.name = "g", .status = "Up", .ipv4 = "10.4.0.1"},
  };
  // Only the 192.168.137, 10.42.0 and link-local 169.254 adapters are swept. A repeated prefix
  // appears once, adapters without IPv4 are skipped, and the order follows the adapters.
  EXPECT_EQ(sweep_prefixes(adapters), (std::vector<std::string>{"192.168.137", "10.42.0", "169.254.33"}));
  EXPECT_TRUE(sweep_prefixes({adapters[0], adapters[5], adapters[6]}).empty());
  // Each prefix expands to hosts .1 to .254, so two prefixes give 2 × 254 = 508 addresses, with
  // the second prefix starting at index 254.
  auto addresses = sweep_addresses({"192.168.137", "10.42.0"});
  ASSERT_EQ(addresses.size(), 508u);
  EXPECT_EQ(addresses.front(), "192.168.137.1");
  EXPECT_EQ(addresses[253], "192.168.137.254");
  EXPECT_EQ(addresses[254], "10.42.0.1");
}

TEST(PiProbe, SortOpenThenLabelledThenBySource) {
  std::vector<PiCandidate> list{
      {.ip = "10.0.0.1", .source = "manual"},
      {.ip = "10.0.0.2", .source = "sweep", .ssh_open = true},
      {.ip = "10.0.0.3", .mac = "b827eb000000", .source = "arp", .label = "Raspberry Pi (1/2/3/Zero)", .ssh_open = true},
      {.ip = "10.0.0.4", .source = "mdns", .label = "raspberrypi"},
      {.ip = "10.0.0.5", .source = "arp"},
      {.ip = "10.0.0.6", .source = "arp"},
  };
  sort_pi_candidates(list);
  std::vector<std::string> order;
  for (const auto& c : list) order.push_back(c.ip);
  // Open candidates come first, then labelled ones; among the rest, arp sorts before manual, and
  // .5 stays ahead of .6.
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.1"}));
}

TEST(PiProbe, AllSourcesTogether) {
  FakeNetwork net;
  net.interfaces = {{.name = "eth0", .admin_up = true, .running = true, .ipv4 = {"192.168.137.1"}}};
  net.neighbour_table = network_fixture("proc_net_arp.txt");
  // raspberrypi.local repeats .50 and also returns .21, which the arp table already holds, so
  // neither adds a row and .21 keeps its arp source.
  net.names = {{"raspberrypi.local", {"192.168.1.21", "192.168.137.50", "192.168.137.50"}},
               {"raspberrypi", {"192.168.137.60"}}};
  net.open = {"192.168.137.50", "192.168.137.9", "192.168.1.20", "pi.lan"};
  PiProbeResult r = probe_pi_network("pi.lan", true, net.sources());

  ASSERT_EQ(r.interfaces.size(), 1u);
  EXPECT_EQ(r.interfaces[0].ipv4, "192.168.137.1");
  std::vector<std::string> got;
  for (const auto& c : r.candidates)
    got.push_back(c.ip + " " + c.source + " " + c.label.value_or("-") + " " + (c.ssh_open ? "open" : "closed"));
  // Seven candidates, with the four open ones first and manual before sweep among the unlabelled.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "192.168.1.20 arp Raspberry Pi (1/2/3/Zero) open",
                     "192.168.137.50 mdns raspberrypi.local open",
                     "pi.lan manual - open",
                     "192.168.137.9 sweep - open",
                     "10.42.0.57 arp Raspberry Pi 5 closed",
                     "192.168.1.21 arp Raspberry Pi 4 / 400 / CM4 closed",
                     "192.168.137.60 mdns raspberrypi closed",
                 }));
  // The sweep checked the whole /24 at its short time-out; swept-open hosts are not checked again.
  std::map<milliseconds, int> by_timeout;
  for (const auto& [host, timeout] : net.checks) ++by_timeout[timeout];
  EXPECT_EQ(by_timeout[milliseconds(400)], 254);
  EXPECT_EQ(by_timeout[milliseconds(1000)], 6);
}

TEST(PiProbe, NoSweepWithoutTheFlagOrADirectLinkSubnet) {
  FakeNetwork net;
  net.interfaces = {{.name = "eth0", .admin_up = true, .running = true, .ipv4 = {"192.168.1.5"}}};
  PiProbeResult without_subnet = probe_pi_network(std::nullopt, true, net.sources());
  net.interfaces[0].ipv4 = {"192.168.137.1"};
  PiProbeResult without_flag = probe_pi_network(std::nullopt, false, net.sources());
  EXPECT_TRUE(without_subnet.candidates.empty());
  EXPECT_TRUE(without_flag.candidates.empty());
  // With no manual host and no candidates, no SSH check runs at all.
  EXPECT_TRUE(net.checks.empty());
}

// A source that never answers until the test lets it go.
struct Gate {
  // Sources capture copies of the shared_future, so they can go on waiting on it from worker
  // threads the probe has abandoned.
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = release->get_future().share();
  // Releasing on destruction lets those stranded source calls return when the test ends.
  ~Gate() { release->set_value(); }
};

TEST(PiProbe, SilentSourcesRunOutOfTimeAndLeaveTheListsShort) {
  Gate gate;
  FakeNetwork net;
  net.open = {"10.1.1.1"};
  PiProbeSources s = net.sources();
  auto opened = gate.opened;
  s.interfaces = [opened] {
    opened.wait();
    return std::vector<NetworkInterface>{{.name = "late0", .admin_up = true, .running = true}};
  };
  s.neighbour_table = [opened] {
    opened.wait();
    return std::string("192.168.1.20 0x1 0x2 b8:27:eb:aa:bb:cc * eth0\n");
  };
  s.resolve_ipv4 = [opened](const std::string&) {
    opened.wait();
    return std::vector<std::string>{"10.9.9.9"};
  };
  // Every gated source is cut off at 50 ms, so interfaces and discovered candidates stay empty.
  // Only the manual host remains, checked through the ungated fake, and it is open.
  s.source_limit = milliseconds(50);
  PiProbeResult r = probe_pi_network("10.1.1.1", false, s);
  EXPECT_TRUE(r.interfaces.empty());
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(r.candidates[0].ip, "10.1.1.1");
  EXPECT_TRUE(r.candidates[0].ssh_open);
}

TEST(PiProbe, PortChecksAreBoundedInParallel) {
  std::atomic<int> running{0}, most{0};
  std::vector<std::string> hosts;
  for (int i = 0; i < 100; ++i) hosts.push_back("h" + std::to_string(i));
  auto answers = check_ports_bounded(
      hosts,
      [&](const std::string& host) {
        int now = ++running;
        // Records the peak number of concurrent calls. compare_exchange_weak reloads seen on
        // failure, and the loop stops once the peak is at least now.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(milliseconds(2));
        --running;
        return (std::stoi(host.substr(1)) % 3) == 0;
      },
      4);
  ASSERT_EQ(answers.size(), hosts.size());
  // Answers come back in input order even though the checks run concurrently.
  for (std::size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(answers[i], i % 3 == 0) << i;
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 1);
  EXPECT_TRUE(check_ports_bounded({}, [](const std::string&) { return true; }, 4).empty());
  // A limit of zero still checks the host rather than returning nothing.
  EXPECT_EQ(check_ports_bounded({"x"}, [](const std::string&) { return true; }, 0), std::vector<bool>{true});
}

TEST(PiProbe, TheSweepUsesTheBound) {
  FakeNetwork net;
  net.interfaces = {{.name = "eth0", .admin_up = true, .running = true, .ipv4 = {"192.168.137.1"}}};
  PiProbeSources s = net.sources();
  std::atomic<int> running{0}, most{0};
  // Wraps the fake's check to measure concurrency while still recording each call.
  auto inner = s.ssh_port_open;
  s.ssh_port_open = [&](const std::string& host, milliseconds timeout) {
    int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    bool open = inner(host, timeout);
    --running;
    return open;
  };
  s.max_parallel_checks = 5;
  probe_pi_network(std::nullopt, true, s);
  // All 254 sweep addresses are checked, never more than five at a time.
  EXPECT_EQ(net.checks.size(), 254u);
  EXPECT_LE(most.load(), 5);
}

}  // namespace
}  // namespace zav::tools
