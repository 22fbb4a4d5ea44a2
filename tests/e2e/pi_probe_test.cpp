// `zav pi probe` on a network of its own: a private network namespace with a
// veth pair standing for a direct cable to a Pi, so nothing leaves this machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

// zv0 is the host's end of the cable on the connection-sharing subnet; zv1
// holds a Pi at .5 with SSH listening. .7 is in the neighbour table with a
// Pi MAC but nothing answers for it, as a Pi that is still booting.
const char* kCableScript = R"(
set -e
ip link set lo up
ip link add zv0 type veth peer name zv1
ip addr add 192.168.137.1/24 dev zv0
ip addr add 192.168.137.5/24 dev zv1
ip link set zv0 up
ip link set zv1 up
ip neigh replace 192.168.137.7 lladdr b8:27:eb:12:34:56 dev zv0 nud permanent
socat TCP-LISTEN:22,bind=192.168.137.5,fork,reuseaddr SYSTEM:true &
listener=$!
for i in $(seq 100); do socat -u /dev/null TCP:192.168.137.5:22 2>/dev/null && break; sleep 0.1; done
set +e
"$@"
status=$?
kill $listener
exit $status
)";

// The test's programs by their usual Debian place; the child gets no PATH search.
const char* kUnshare = "/usr/bin/unshare";

bool namespaces_available() {
  ProcessOptions options;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  return run_process({kUnshare, "-rn", "sh", "-c", "ip link set lo up && command -v socat"}, options).status == 0;
}

ProcessResult probe_on_cable(const std::vector<std::string>& args) {
  ZavBench bench;
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  std::vector<std::string> argv{kUnshare, "-rn", "sh", "-c", kCableScript, "sh", zav_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = bench.env;
  return run_process(argv, options);
}

TEST(PiProbeCommand, FindsThePiOnADirectCable) {
  if (!namespaces_available()) GTEST_SKIP() << "no private network namespaces for this user";
  ProcessResult run = probe_on_cable({"pi", "probe", "--sweep", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  json doc = json::parse(run.out);
  EXPECT_EQ(doc["ssh_ready"], json::array({"192.168.137.5"}));
  EXPECT_EQ(doc["link_up"], true);
  json zv0;
  for (const json& adapter : doc["interfaces"])
    if (adapter["name"] == "zv0") zv0 = adapter;
  EXPECT_EQ(zv0, json::parse(R"({"ipv4": "192.168.137.1", "link_local": false, "name": "zv0", "status": "Up"})"));
  ASSERT_EQ(doc["candidates"].size(), 2u) << run.out;
  EXPECT_EQ(doc["candidates"][0],
            json::parse(R"({"ip": "192.168.137.5", "label": null, "mac": null, "source": "sweep", "ssh_open": true})"));
  EXPECT_EQ(doc["candidates"][1], json::parse(R"j({"ip": "192.168.137.7", "label": "Raspberry Pi (1/2/3/Zero)",
      "mac": "b827eb123456", "source": "arp", "ssh_open": false})j"));
}

TEST(PiProbeCommand, APiWithoutSshIsAnAnswerNotAnError) {
  if (!namespaces_available()) GTEST_SKIP() << "no private network namespaces for this user";
  ProcessResult run = probe_on_cable({"pi", "probe", "--host", "192.168.137.1"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("  [XX] 192.168.137.7 | Raspberry Pi (1/2/3/Zero) | b827eb123456 | via arp - SSH:22 closed\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  [!]  Pi found at 192.168.137.7 but SSH (port 22) is not open.\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err.find("error: "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zav::test
