// The bench commands with the fake build tools: compile, flash and clean under
// both back ends, with a configured default device and without; install-deps
// against a loopback download server; monitor on a pseudo-terminal; diagnose
// with every crash fixture; policy with a stored graph.
#include <algorithm>

#include "differential/policy_seed.h"
#include "differential/sandbox.h"
#include "support/archive_fixtures.h"
#include "support/download_fixtures.h"
#include "support/fake_tools.h"
#include "support/loopback_http.h"
#include "support/pty_pair.h"

namespace zav::difftest {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// One build back end under test: `name` is the value put into ZAV_BUILD_BACKEND, and both board
// names are spelled the way that back end takes them.
struct Backend {
  std::string name;
  std::string uno;    // the board that is compiled for real
  std::string esp32;  // a board the fakes build a stand-in image for
};
// Both entries hold the same two boards, so every row of build_rows is made once for each back end
// under its own group.
const Backend kBackends[] = {{"platformio", "uno", "esp32dev"}, {"arduino", "arduino:avr:uno", "esp32:esp32:esp32"}};

// A config.json whose default device is the bench's fake port with the given board id at 115200
// baud.
json device_config(Sandbox& s, const std::string& fqbn) {
  return {{"version", "1"},
          {"default_device",
           {{"port", test::fake_port_file(s.bench).string()},
            {"board", "ESP32 Dev Module"},
            {"fqbn", fqbn},
            {"baud", 115200}}}};
}

using Setup = std::function<void(Sandbox&)>;

// Appends the build group of each back end, then three rows outside either group. Each row pairs
// its command lines with a setup function for the sandbox.
void build_rows(std::vector<Case>& cases) {
  for (const Backend& b : kBackends) {
    const std::string group = "build (" + b.name + ")";
    // Installs both fake tools and chooses the back end through the environment. `b` is copied in,
    // so the setup does not depend on the loop variable wherever the case keeps it.
    Setup plain = [b](Sandbox& s) {
      s.install_fakes({"pio", "arduino-cli"});
      s.set_env("ZAV_BUILD_BACKEND", b.name);
    };
    // Copies plain and adds the default device for the ESP32 board, so commands without --board or
    // --port have something to fall back on.
    Setup with_device = [b, plain](Sandbox& s) {
      plain(s);
      s.write_config(device_config(s, b.esp32));
    };
    // Captures by reference, which holds because it is only called inside this iteration. The
    // title is the command plus the bracketed note, and stdin_text defaults to empty.
    auto row = [&](const std::string& note, Words words, Setup setup, std::string stdin_text = "") {
      Case c = sandbox_case(group, command_title(words) + "  [" + note + "]", {words}, setup, stdin_text);
      // A real compile, or the two-second pause before a retried upload.
      c.slow = std::find(words.begin(), words.end(), b.uno) != words.end() || note.find("upload") != std::string::npos;
      cases.push_back(c);
    };
    // The Uno is compiled for real, which takes the fakes many seconds; the
    // other rows build for an ESP32, for which they make stand-in images at once.
    row("no device", {"compile", "{blink}", "--board", b.uno}, plain);
    // The same six commands run once without and once with a configured device, including the ones
    // that name no board or port.
    for (const std::string& device : {std::string("no device"), std::string("configured device")}) {
      Setup setup = device == "no device" ? plain : with_device;
      row(device, {"compile", "{blink}", "--board", b.esp32}, setup);
      row(device, {"compile", "{blink}", "--board", b.esp32, "--json"}, setup);
      row(device, {"compile", "{blink}"}, setup);
      row(device, {"compile", "{blink}", "--json"}, setup);
      row(device, {"flash", "{blink}"}, setup);
      row(device, {"flash", "{blink}", "--port", "{port}", "--board", b.esp32, "--baud", "57600"}, setup);
    }
    // From here on the rows run without a device and each change one input of a plain compile or
    // flash: the sketch path, a failing sketch, a missing path, a text file, a port that is not
    // the fake one, or a manual reset.
    row("no device", {"compile", "{blink.ino}", "--board", b.esp32}, plain);
    row("no device", {"compile", "{failing}", "--board", b.esp32}, plain);
    row("no device", {"compile", "{failing}", "--board", b.esp32, "--json"}, plain);
    row("no device", {"compile", "{root}/missing", "--board", b.esp32}, plain);
    // The setup writes the file, so the path exists but holds no sketch.
    row("no device", {"compile", "{root}/notes.txt", "--board", b.esp32}, [plain](Sandbox& s) {
      plain(s);
      s.write("notes.txt", "not a sketch\n");
    });
    row("no device", {"flash", "{failing}", "--port", "{port}", "--board", b.esp32}, plain);
    row("no device", {"flash", "{blink}", "--port", "{root}/ttyUSB9", "--board", b.esp32}, plain);
    // The only row here that feeds standard input: a single line end.
    row("no device", {"flash", "{blink}", "--port", "{port}", "--board", b.esp32, "--manual-reset"}, plain, "\n");
    // The fake scenario is keyed by the fake tool's upload action, whose name differs between the
    // two back ends.
    const std::string upload = b.name == "platformio" ? "pio.upload" : "arduino.upload";
    // One scripted upload failure. The note contains "upload", which marks the row slow for the
    // pause before the retry.
    row("upload fails once", {"flash", "{blink}", "--port", "{port}", "--board", b.esp32}, [plain, upload](Sandbox& s) {
      plain(s);
      test::set_fake_scenario(
          s.bench, R"({")" + upload + R"(": [{"code": 1, "stderr": "Failed uploading: could not open port\n"}]})");
    });
    // The same failure scripted four times in a row, built as a JSON array instead of a raw
    // string.
    row("upload always fails", {"flash", "{blink}", "--port", "{port}", "--board", b.esp32},
        [plain, upload](Sandbox& s) {
          plain(s);
          json failure = {{"code", 1}, {"stderr", "Failed uploading: could not open port\n"}};
          test::set_fake_scenario(s.bench, json{{upload, json::array({failure, failure, failure, failure})}}.dump());
        });
    // No fakes are installed and PATH holds only the bench's bin folder, so the build tools are
    // looked for where they are not put.
    row("no tools on PATH", {"compile", "{blink}", "--board", b.esp32}, [b](Sandbox& s) {
      s.set_env("ZAV_BUILD_BACKEND", b.name);
      s.set_env("PATH", s.bench.bin().string());
    });
    // One case with three command lines, so the second clean meets whatever the first one left.
    cases.push_back(sandbox_case(group, "compile, then clean, then clean again",
                                 {{"compile", "{blink}", "--board", b.esp32}, {"clean"}, {"clean"}}, plain));
  }
  // An empty setup: clean runs with nothing built and no fakes.
  cases.push_back(sandbox_case("build", "zav clean  [nothing to clean]", {{"clean"}}, [](Sandbox&) {}));
  // ZAV_BUILD_BACKEND is not set, so the back end and board can come only from the build section
  // of config.json. The default device is an empty object.
  cases.push_back(
      sandbox_case("build", "zav compile  [backend from config.json]", {{"compile", "{blink}"}}, [](Sandbox& s) {
        s.install_fakes({"pio", "arduino-cli"});
        s.write_config({{"version", "1"},
                        {"default_device", json::object()},
                        {"build", {{"backend", "arduino"}, {"board", "esp32:esp32:esp32"}}}});
      }));
  // A back end name that matches neither entry of kBackends.
  cases.push_back(sandbox_case("build", "zav compile  [unknown ZAV_BUILD_BACKEND]",
                               {{"compile", "{blink}", "--board", "esp32dev"}}, [](Sandbox& s) {
                                 s.install_fakes({"pio", "arduino-cli"});
                                 s.set_env("ZAV_BUILD_BACKEND", "make");
                               }));
}

// An arduino-cli release as the download server offers it.
const char* kReleasedCli =
    "#!/bin/sh\nif [ \"$1\" = version ]; then echo 'arduino-cli  Version: 1.1.1'; exit 0; fi\nexit 1\n";
// The fake PlatformIO answers only --version. Variants that want PlatformIO present write it into
// the bench's bin folder.
const char* kPioScript =
    "#!/bin/sh\n[ \"$1\" = --version ] && echo 'PlatformIO Core, version 6.1.15' && exit 0\nexit 1\n";

// Each variant is its own case with a fresh loopback server. It serves the arduino-cli archive,
// its checksum list and the SDK archive, and its port is normalised to "downloads" so the output
// does not depend on it.
void install_deps_rows(std::vector<Case>& cases) {
  struct Variant {
    std::string title;
    bool pio;
    std::string listed_sum;  // empty: the right one
    std::vector<Words> lines;
  };
  // An empty listed_sum means the archive's real SHA-256 is listed. The third variant lists 64 "f"
  // digits instead, which do not match the archive.
  const Variant variants[] = {
      {"PlatformIO present: install, again, forced",
       true,
       "",
       {{"install-deps"}, {"install-deps"}, {"install-deps", "--force"}}},
      {"no PlatformIO and no python", false, "", {{"install-deps"}}},
      {"a checksum that does not match", true, std::string(64, 'f'), {{"install-deps"}}},
  };
  for (const Variant& v : variants) {
    cases.push_back(
        {"install-deps", v.title, [v](CaseRun& run) {
           // The server is a local of the case, so it serves through every command line below and
           // stops when the case ends.
           test::LoopbackHttpServer downloads;
           run.normaliser().port(downloads.port(), "downloads");
           // The archive holds a licence and the scripted arduino-cli, which answers only
           // `version`. The checksum line uses the two-space sha256sum layout: the sum, then the
           // file name.
           std::string archive = test::make_tar_gz({{"LICENSE.txt", "licence"}, {"arduino-cli", kReleasedCli}});
           downloads.serve("/arduino-cli/arduino-cli_latest_Linux_64bit.tar.gz", archive);
           downloads.serve("/arduino-cli/arduino-cli_latest_checksums.txt",
                           (v.listed_sum.empty() ? test::sha256_of(archive) : v.listed_sum) +
                               "  arduino-cli_latest_Linux_64bit.tar.gz\n");
           downloads.serve("/sdk.tar.gz", test::zav_sdk_archive());
           Sandbox s(run);
           // Only the bench's own folder: no python or pio of the machine is found.
           s.set_env("PATH", s.bench.bin().string());
           // Both download locations point at the loopback server through the environment.
           s.set_env("ZAV_ARDUINO_CLI_BASE_URL", downloads.base_url());
           s.set_env("ZAV_SDK_C_URL", downloads.url("/sdk.tar.gz"));
           if (v.pio) test::write_script(s.bench.bin() / "pio", kPioScript);
           // All lines of a variant run in one sandbox, so the repeat and the --force line meet
           // what the first install left.
           for (const Words& words : v.lines) s.zav(words);
         }});
  }
}

// Every monitor case is marked slow and gets its own pseudo-terminal, with its path normalised to
// <PTY>. The board side sends three lines, the last without a line end, before zav runs.
void monitor_rows(std::vector<Case>& cases) {
  struct Variant {
    std::string title;
    Words words;
    bool configured;  // the pseudo-terminal is the configured device at 57600 baud
  };
  // The last three variants give timeouts that are not an ordinary positive number: not a number,
  // negative, and far beyond any real wait.
  const Variant variants[] = {
      {"port and baud given", {"monitor", "--port", "{pty}", "--baud", "115200", "--timeout", "1"}, false},
      {"configured device", {"monitor", "--timeout", "1"}, true},
      {"configured device, --baud wins", {"monitor", "--timeout", "1", "--baud", "19200"}, true},
      {"zero timeout", {"monitor", "--port", "{pty}", "--timeout", "0"}, false},
      {"no port anywhere", {"monitor", "--timeout", "1"}, false},
      {"a port that cannot be opened", {"monitor", "--port", "/nonexistent/ttyZAV", "--timeout", "1"}, false},
      {"timeout nan", {"monitor", "--port", "{pty}", "--timeout=nan"}, false},
      {"timeout -1", {"monitor", "--port", "{pty}", "--timeout=-1"}, false},
      {"timeout 1e300", {"monitor", "--port", "{pty}", "--timeout=1e300"}, false},
  };
  for (const Variant& v : variants) {
    cases.push_back(
        slow({"monitor", v.title + ": " + command_title(v.words), [v](CaseRun& run) {
                test::PtyPair board;
                run.normaliser().literal(board.port(), "<PTY>");
                Sandbox s(run);
                // The configured variants store the device at 57600 baud, so the reported line
                // speed shows whether the config or --baud was used.
                if (v.configured)
                  s.write_config({{"version", "1"}, {"default_device", {{"port", board.port()}, {"baud", 57600}}}});
                board.send("hello from the bench\r\nsecond line\nno ending");
                Words words = v.words;
                // Only words that are exactly `{pty}` are replaced with the real port path.
                std::replace(words.begin(), words.end(), std::string("{pty}"), board.port());
                s.zav(words);
                // Adds the speed the board side was left at as an output line, so the chosen baud
                // is compared too.
                run.line("  (the board's line was set to " + std::to_string(board.port_baud()) + " baud)");
              }}));
  }
}

// Sorted because directory_iterator gives no fixed order, and the cases must come in the same
// order on every machine.
std::vector<std::string> crash_fixtures() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(test::fixtures_dir() / "esp32_crashes"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two cases for each crash fixture, plain and --json, with the whole fixture passed as the
// --serial argument.
void diagnose_rows(std::vector<Case>& cases) {
  for (const std::string& fixture : crash_fixtures()) {
    for (bool json_out : {false, true}) {
      std::string title = "esp32_crashes/" + fixture + " as --serial" + (json_out ? ", --json" : "");
      cases.push_back({"diagnose", title, [fixture, json_out](CaseRun& run) {
                         Sandbox s(run);
                         std::string crash = test::read_file(test::fixtures_dir() / "esp32_crashes" / fixture);
                         Words words{"diagnose", "--serial", crash};
                         if (json_out) words.push_back("--json");
                         s.zav(words);
                       }});
    }
  }
  // Edge inputs: no source at all, empty serial text, text without a crash, and short captures,
  // the last with a port path inside the sandbox root.
  const std::vector<Words> others = {
      {"diagnose"},
      {"diagnose", "--serial", ""},
      {"diagnose", "--serial", "boot ok\nloop 1\n"},
      {"diagnose", "--serial", "boot ok\nloop 1\n", "--json"},
      {"diagnose", "--capture-ms", "200"},
      {"diagnose", "--capture-ms", "200", "--port", "{root}/ttyUSB9"},
  };
  for (const Words& words : others)
    cases.push_back(sandbox_case("diagnose", command_title(words), {words}, [](Sandbox&) {}));
  // "-" is text like any other, whatever waits on standard input.
  const Words dash{"diagnose", "--serial", "-"};
  // The crash is given on standard input while --serial gets "-", so the output shows whether "-"
  // is taken as text.
  cases.push_back(sandbox_case("diagnose", command_title(dash) + " with a crash on stdin", {dash}, [](Sandbox&) {},
                               test::read_file(test::fixtures_dir() / "esp32_crashes" / "brownout.log")));
  // Slow: the crash is sent into the pseudo-terminal before a 1500 ms capture at 115200 baud.
  cases.push_back(slow({"diagnose", "a crash captured from a board on a pseudo-terminal", [](CaseRun& run) {
                          test::PtyPair board;
                          run.normaliser().literal(board.port(), "<PTY>");
                          Sandbox s(run);
                          board.send(test::read_file(test::fixtures_dir() / "esp32_crashes" / "brownout.log"));
                          s.zav({"diagnose", "--capture-ms", "1500", "--port", board.port(), "--baud", "115200"});
                        }}));
}

// Policy rows over a graph written to state/policy.json. The counts 3 and 2 are the "enough
// support" and "below the minimum support" cases.
void policy_rows(std::vector<Case>& cases) {
  // A watchdog crash repaired by `flash`, seen `times` times in 6000 ms all told.
  auto stored = [](int times) {
    // stored returns a fresh setup, so each case carries its own count.
    return [times](Sandbox& s) {
      s.write("state/policy.json", policy_file_text({"esp32dev", "crash:watchdog", "flash", times, 6000, 3, 5}));
    };
  };
  Setup nothing = [](Sandbox&) {};
  // Three lines in one case, the last clearing a graph that was never written.
  cases.push_back(sandbox_case("policy", "nothing learned yet",
                               {{"policy"}, {"policy", "--json"}, {"policy", "clear", "--yes"}}, nothing));
  cases.push_back(
      sandbox_case("policy", "a procedure with enough support", {{"policy"}, {"policy", "--json"}}, stored(3)));
  cases.push_back(sandbox_case("policy", "a procedure below the minimum support", {{"policy"}}, stored(2)));
  cases.push_back(sandbox_case("policy", "clear --yes", {{"policy", "clear", "--yes"}, {"policy"}}, stored(3)));
  // The three clear rows without --yes differ only in standard input: "n", "y", or nothing.
  cases.push_back(sandbox_case("policy", "clear, answered no", {{"policy", "clear"}}, stored(3), "n\n"));
  cases.push_back(sandbox_case("policy", "clear, answered yes", {{"policy", "clear"}}, stored(3), "y\n"));
  cases.push_back(sandbox_case("policy", "clear, no answer", {{"policy", "clear"}}, stored(3)));
  // Valid JSON of the wrong shape, set against the next row's text that is not JSON at all.
  cases.push_back(sandbox_case("policy", "a damaged file", {{"policy"}, {"policy", "--json"}},
                               [](Sandbox& s) { s.write("state/policy.json", R"({"version":"1","nodes":{}})"); }));
  cases.push_back(sandbox_case("policy", "a file that is not JSON", {{"policy"}},
                               [](Sandbox& s) { s.write("state/policy.json", "not json\n"); }));
  // The graph is stored and ZAV_POLICY is set to 0, so the switch is exercised with a real file
  // present.
  cases.push_back(sandbox_case("policy", "ZAV_POLICY=0 with a stored graph", {{"policy"}}, [stored](Sandbox& s) {
    stored(3)(s);
    s.set_env("ZAV_POLICY", "0");
  }));
}

}  // namespace

// The groups are appended in this order, and the cases are listed in the same order.
std::vector<Case> bench_cases() {
  std::vector<Case> cases;
  build_rows(cases);
  install_deps_rows(cases);
  monitor_rows(cases);
  diagnose_rows(cases);
  policy_rows(cases);
  return cases;
}

}  // namespace zav::difftest
