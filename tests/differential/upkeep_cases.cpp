// Onboarding and upkeep: doctor and status, init with answers on standard
// input and a stand-in `claude`, update and its automatic check against the
// stand-in release server, debug check, the background server's logs, stop and
// restart, pi probe, connect, test and the nudges.
#include "differential/cloud_standins.h"
#include "differential/sandbox.h"
#include "support/emulated_stm32.h"
#include "support/fake_sysfs.h"
#include "support/fake_tools.h"
#include "support/init_bench.h"
#include "support/release_server.h"
#include "support/server_child.h"

namespace zav::difftest {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Setup = std::function<void(Sandbox&)>;

// Builds one complete config.json with a default device, a build section and a last build. Several
// variants start from it and add or change keys (diagnosis, offline, last_build.path), so an edit
// here changes the doctor, status, init --force and debug check cases together.
json full_config() {
  return {
      {"version", "1"},
      {"default_device",
       {{"port", "/dev/ttyACM0"}, {"board", "Arduino Uno"}, {"fqbn", "arduino:avr:uno"}, {"baud", 115200}}},
      {"build", {{"backend", "platformio"}, {"board", "uno"}}},
      {"last_build", {{"path", "/work/blink/.pio/build/zav/firmware.elf"}, {"kind", "elf"}, {"built_at", 1765000000}}}};
}

// Each variant's setup is used twice, once for a doctor case and once for a status case, so the
// two commands are compared over the same sandbox states. The eight variants give sixteen cases;
// one more, with a live local server, is added after the loop.
void doctor_status_rows(std::vector<Case>& cases) {
  struct Variant {
    std::string title;
    Setup setup;
  };
  // Writes the four fake tools into the bench's bin folder. Variants that skip it leave bin
  // without them, so a PATH holding only bin finds none of these tools.
  auto all_fakes = [](Sandbox& s) { s.install_fakes({"pio", "arduino-cli", "esptool.py", "python"}); };
  const std::vector<Variant> variants = {
      {"nothing installed, no config", [](Sandbox& s) { s.set_env("PATH", s.bench.bin().string()); }},
      {"every fake tool, no config",
       [all_fakes](Sandbox& s) {
         all_fakes(s);
         // Putting PATH at the bench's bin folder alone keeps the host's own tools out of the
         // search, so each variant sees exactly the fake tools it installed, or none at all.
         s.set_env("PATH", s.bench.bin().string());
       }},
      {"every fake tool, a configured board and a last build",
       [all_fakes](Sandbox& s) {
         all_fakes(s);
         s.set_env("PATH", s.bench.bin().string());
         s.write_config(full_config());
         // Adds one ACM board under the sandbox's own sys folder, named ttyACM0 like the port in
         // full_config, so the configured device is also one that is present.
         test::add_sysfs_acm_board(s.bench.root() / "sys", "ttyACM0", "2341", "0043");
       }},
      {"arduino back end, registered in Claude Desktop",
       [all_fakes](Sandbox& s) {
         all_fakes(s);
         s.set_env("PATH", s.bench.bin().string());
         // The back end comes from the environment while no config.json is written. The JSON file
         // under home registers a server entry with a URL on a fixed port.
         s.set_env("ZAV_BUILD_BACKEND", "arduino");
         s.write("home/.claude/claude_desktop_config.json",
                 R"({"mcpServers": {"zav": {"url": "http://127.0.0.1:3010/mcp"}}})");
       }},
      {"signed in",
       [all_fakes](Sandbox& s) {
         all_fakes(s);
         s.set_env("PATH", s.bench.bin().string());
         json config = full_config();
         // Sign-in is the diagnosis object with a server URL and both tokens, added on top of the
         // full configuration.
         config["diagnosis"] = {
             {"server_url", "https://platform.example.com"}, {"access_token", "at-1"}, {"refresh_token", "rt-1"}};
         s.write_config(config);
       }},
      {"offline in config.json",
       [all_fakes](Sandbox& s) {
         all_fakes(s);
         s.set_env("PATH", s.bench.bin().string());
         json config = full_config();
         config["offline"] = true;
         s.write_config(config);
       }},
      {"a config.json that is not JSON",
       [](Sandbox& s) {
         s.set_env("PATH", s.bench.bin().string());
         // Written as raw text through write, because write_config takes a json value and cannot
         // produce a file that does not parse.
         s.write("state/config.json", "{ not json\n");
       }},
      {"a pio that hangs",
       [](Sandbox& s) {
         s.set_env("PATH", s.bench.bin().string());
         // The fake pio sleeps 30 seconds while the probe limit is set to 1 second, so the case
         // shows how each command reports a tool that runs past its limit.
         s.set_env("ZAV_PROBE_TIME_LIMIT_SECS", "1");
         test::write_script(s.bench.bin() / "pio", "#!/bin/sh\nexec sleep 30\n");
       }},
  };
  for (const Variant& v : variants) {
    cases.push_back(sandbox_case("doctor", v.title, {{"doctor"}}, v.setup));
    cases.push_back(sandbox_case("status", v.title, {{"status"}}, v.setup));
  }
  // A server answering on the local port the two commands look at.
  cases.push_back(slow({"doctor", "doctor and status with the local server running", [](CaseRun& run) {
                          Sandbox s(run);
                          s.set_env("PATH", s.bench.bin().string());
                          // The port is picked free at run time; the normaliser replaces it in the
                          // transcript with an "mcp" placeholder so the number never shows as a
                          // difference between runs.
                          uint16_t port = static_cast<uint16_t>(test::free_loopback_port());
                          run.normaliser().port(port, "mcp");
                          s.set_env("ZAV_LOCAL_MCP_PORT", std::to_string(port));
                          // The harness folder is created before it is handed to the server child.
                          fs::create_directories(s.bench.root() / "harness");
                          // The server gets the sandbox's environment, so it sees the same PATH
                          // and variables as the commands it answers.
                          test::ServerChild server({run.context().zav.string(), "mcp", "--port", std::to_string(port)},
                                                   s.bench.env, s.bench.root() / "harness");
                          // If nothing listens within 30 seconds the case ends as a harness error
                          // carrying the server's standard error, and doctor and status are not
                          // run.
                          if (!server.wait_until_listening(port, std::chrono::seconds(30))) {
                            run.harness_error("the server did not start: " + server.stderr_text());
                            return;
                          }
                          s.zav({"doctor"});
                          s.zav({"status"});
                        }}));
}

// A stand-in `claude` that keeps its arguments, one a line, in claude-args.
void install_claude(Sandbox& s, int code = 0) {
  // The script appends each argument on its own line through printf, then exits with `code`: a
  // call with the words "a b" adds two lines. The claude-args path is written into the script when
  // it is made.
  test::write_script(s.bench.bin() / "claude", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                                   (s.bench.root() / "claude-args").string() + "'\nexit " +
                                                   std::to_string(code) + "\n");
}

// init leaves a server running in the background: it is stopped by the
// program's own `mcp stop`, and its log shown by `mcp logs`.
void init_rows(std::vector<Case>& cases) {
  struct Variant {
    std::string title;
    std::vector<Words> lines;
    std::string stdin_text;
    // Setup gets the cloud helpers as well as the sandbox, for the one variant that signs in.
    std::function<void(Sandbox&, CloudStandins&)> setup;
    // When false, no free port is chosen and ZAV_LOCAL_MCP_PORT is left as the sandbox set it.
    bool server_can_start = true;
  };
  auto one_board = [](Sandbox& s, CloudStandins&) {
    test::add_sysfs_acm_board(s.bench.root() / "sys", "ttyACM0", "2341", "0043");
  };
  auto three_boards = [](Sandbox& s, CloudStandins&) {
    test::add_sysfs_acm_board(s.bench.root() / "sys", "ttyACM0", "2341", "0043");
    // Three boards with different device names and id pairs, so the numbered answers on standard
    // input have three entries to choose among.
    test::add_sysfs_acm_board(s.bench.root() / "sys", "ttyACM1", "303a", "1001");
    test::add_sysfs_acm_board(s.bench.root() / "sys", "ttyUSB0", "10c4", "ea60");
  };
  // Every line of a variant gets the same standard input: "2\n" picks the second board, "9\n" is
  // past the three offered, and "" gives end of input at once.
  const std::vector<Variant> variants = {
      {"one recognised board", {{"init", "--baud", "115200"}, {"init"}}, "", one_board},
      {"three boards, the second chosen", {{"init"}}, "2\n", three_boards},
      {"three boards, an answer out of range", {{"init"}}, "9\n", three_boards},
      {"three boards, no answer", {{"init"}}, "", three_boards},
      {"no board, a port given", {{"init", "--port", "/dev/ttyFAKE0"}}, "", [](Sandbox&, CloudStandins&) {}},
      {"no board at all", {{"init"}}, "", [](Sandbox&, CloudStandins&) {}},
      {"an existing config, then --force",
       {{"init"}, {"init", "--force"}},
       "",
       [one_board](Sandbox& s, CloudStandins& c) {
         // The config is written after the board, so the first init meets an existing file and the
         // second line shows what --force does with it.
         one_board(s, c);
         s.write_config(full_config());
       }},
      {"--offline", {{"init", "--offline"}}, "", one_board},
      {"--backend arduino", {{"init", "--backend", "arduino"}}, "", one_board},
      {"--backend nonsense", {{"init", "--backend", "nonsense"}}, "", one_board},
      {"claude missing",
       {{"init"}},
       "",
       [one_board](Sandbox& s, CloudStandins& c) {
         one_board(s, c);
         // The case lambda installs the script before setup runs, so it is removed here after
         // being written.
         fs::remove(s.bench.bin() / "claude");
       }},
      {"claude failing",
       {{"init"}},
       "",
       [one_board](Sandbox& s, CloudStandins& c) {
         one_board(s, c);
         // Overwrites the script installed by the case lambda with one that exits 1.
         install_claude(s, 1);
       }},
      {"--cloud, signing in through the browser",
       {{"init", "--cloud"}},
       "",
       [one_board](Sandbox& s, CloudStandins& c) {
         one_board(s, c);
         // Starts from the signed-out configuration given by the cloud helpers; curl and dirname
         // are linked in from the host because PATH holds only the bench's bin folder.
         s.write_config(c.signed_out());
         c.install_browser(s);
         test::link_host_programs(s.bench, {"curl", "dirname"});
       }},
      {"the server cannot take its port", {{"init"}}, "", one_board, false},
  };
  for (const Variant& v : variants) {
    // The cloud helpers are built before the sandbox, so the sandbox is destroyed first while they
    // still exist.
    cases.push_back(slow({"init", v.title, [v](CaseRun& run) {
                            CloudStandins cloud(run);
                            Sandbox s(run);
                            s.set_env("PATH", s.bench.bin().string());
                            s.install_fakes({"pio", "python", "arduino-cli"});
                            install_claude(s);
                            // Only here is a free port chosen and masked as "mcp" for the
                            // transcript.
                            if (v.server_can_start) {
                              uint16_t port = static_cast<uint16_t>(test::free_loopback_port());
                              run.normaliser().port(port, "mcp");
                              s.set_env("ZAV_LOCAL_MCP_PORT", std::to_string(port));
                            }
                            // The background server writes its log while the case goes on.
                            s.settle_later("state/mcp.log");
                            // Setup runs after the fakes and the script, so a variant can replace
                            // or remove either of them.
                            v.setup(s, cloud);
                            for (const Words& words : v.lines) s.zav(words, v.stdin_text);
                            // A pid file means init left a server running. The program's own stop
                            // runs first; if the pid file is still there and the bench's stop
                            // fails too, the case records a harness error, and the log is shown
                            // either way.
                            if (fs::exists(s.bench.state() / "mcp.pid")) {
                              s.zav({"mcp", "stop"});
                              if (fs::exists(s.bench.state() / "mcp.pid") && !test::stop_background_server(s.bench))
                                run.harness_error("the background server did not stop");
                              s.zav({"mcp", "logs"});
                            }
                          }}));
  }
}

// The next release's version comes from the build; it is published for the "newer release"
// variants, while the other variants publish the fixed versions "0.2.40" and "0.1.0".
const std::string kNext = ZAV_NEXT_RELEASE_VERSION;

void update_rows(std::vector<Case>& cases) {
  struct Variant {
    std::string title;
    std::vector<Words> lines;
    std::string published;  // the release server's latest version; empty: no server at all
    std::function<void(Sandbox&)> setup;
  };
  // Marks the program under test as a standalone install by writing its path into install-channel.
  auto standalone_marker = [](Sandbox& s) {
    s.write("state/install-channel", "{\n  \"channel\": \"standalone\",\n  \"path\": \"" +
                                         s.run.context().zav.string() + "\",\n  \"installed_at\": 1765000000\n}");
  };
  auto nothing = [](Sandbox&) {};
  const std::vector<Variant> variants = {
      {"--check, a newer release, a copy from a wheel", {{"update", "--check"}, {"update", "--check"}}, kNext, nothing},
      {"--check, a newer release, a standalone copy", {{"update", "--check"}}, kNext, standalone_marker},
      {"--check, up to date", {{"update", "--check"}}, "0.2.40", nothing},
      {"--check, an older release", {{"update", "--check"}}, "0.1.0", nothing},
      {"--check, no release server", {{"update", "--check"}}, "", nothing},
      {"update, a copy from a wheel", {{"update"}}, kNext, nothing},
      {"update, a copy from a wheel, no release server", {{"update"}}, "", nothing},
  };
  for (const Variant& v : variants) {
    // Each case has its own release server, whose port the normaliser shows as "releases".
    cases.push_back({"update", v.title, [v](CaseRun& run) {
                       test::ReleaseServer release;
                       run.normaliser().port(release.http.port(), "releases");
                       // An empty version publishes nothing and also leaves ZAV_UPDATE_BASE_URL
                       // unset, so the "no release server" cases run without that variable.
                       if (!v.published.empty()) release.publish(v.published, "the release's program\n");
                       Sandbox s(run);
                       // Erased from the sandbox's environment so that its value cannot affect
                       // these runs.
                       s.unset_env("ZAV_NO_AUTO_UPDATE");
                       if (!v.published.empty()) s.set_env("ZAV_UPDATE_BASE_URL", release.base_url());
                       // LOCALAPPDATA is pointed inside the sandbox so nothing it names lies
                       // outside the logged folder.
                       s.set_env("LOCALAPPDATA", (s.bench.root() / "local").string());
                       v.setup(s);
                       for (const Words& words : v.lines) s.zav(words);
                     }});
  }

  // A standalone copy of its own, updated to a next release that is a small
  // script: the update swaps files by renaming them, so the copy's name is
  // replaced and the program under test, linked to it, is left as it was.
  cases.push_back(
      slow({"update", "update, a standalone copy, then the notice after the next command", [](CaseRun& run) {
              test::ReleaseServer release;
              run.normaliser().port(release.http.port(), "releases");
              // The published release is a small script answering with the next version, so the
              // last zav_at call shows which program the copy's name leads to.
              release.publish(kNext, test::version_script("zav " + kNext));
              Sandbox s(run);
              s.unset_env("ZAV_NO_AUTO_UPDATE");
              s.set_env("ZAV_UPDATE_BASE_URL", release.base_url());
              s.set_env("LOCALAPPDATA", (s.bench.root() / "local").string());
              fs::path copy = s.bench.root() / "install" / "zav";
              fs::create_directories(copy.parent_path());
              std::error_code ec;
              // A hard link is tried first and a plain copy is made only when linking fails; with
              // the link, the update's rename replaces the name install/zav and leaves the linked
              // program under test as it was.
              fs::create_hard_link(run.context().zav, copy, ec);
              if (ec) fs::copy_file(run.context().zav, copy);
              s.write("state/install-channel", "{\n  \"channel\": \"standalone\",\n  \"path\": \"" + copy.string() +
                                                   "\",\n  \"installed_at\": 1765000000\n}");
              // Check, update and version all run from the copy; the two connects after them run
              // the program under test, for the notice after the next command and whether it
              // repeats.
              s.zav_at(copy, {"update", "--check"});
              s.zav_at(copy, {"update"});
              s.zav_at(copy, {"--version"});
              s.zav({"connect"});
              s.zav({"connect"});
            }}));

  // The automatic check after a command, with what an earlier check left.
  struct Notice {
    std::string title;
    std::string state;  // update.json; "{now}" is the time of the run
  };
  const std::vector<Notice> notices = {
      {"an update installed in the background", R"({"last_check_at": {now}, "updated_to": ")" + kNext + R"("})"},
      {"a background update that failed",
       R"({"last_check_at": {now}, "last_error": {"version": ")" + kNext +
           R"(", "stage": "download", "detail": "HTTP 404", "at": {now}}, "error_surfaced": false})"},
      {"a newer release seen, a copy from a wheel",
       R"({"last_check_at": {now}, "latest_version": ")" + kNext + R"("})"},
      {"a newer release already announced",
       R"({"last_check_at": {now}, "latest_version": ")" + kNext + R"(", "notified_version": ")" + kNext + R"("})"},
      {"update.json that is not JSON", "not json"},
  };
  for (const Notice& n : notices) {
    cases.push_back(slow({"update", "automatic check: " + n.title, [n](CaseRun& run) {
                            Sandbox s(run);
                            s.unset_env("ZAV_NO_AUTO_UPDATE");
                            // Every "{now}" becomes the current time less 60 seconds; the search
                            // starts again from the beginning each time, and since the replacement
                            // holds no "{now}", the loop ends. The failed-update state has two and
                            // both are replaced.
                            std::string state = n.state;
                            // Checked a minute ago: no new check is due, so nothing starts in the background.
                            std::string now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count() -
                                                             60);
                            for (size_t at = state.find("{now}"); at != std::string::npos; at = state.find("{now}"))
                              state.replace(at, 5, now);
                            s.write("state/update.json", state);
                            // A check that is due starts `update --background` from the program
                            // that ran: a copy of its own here, so that its child is known by
                            // the copy's path and waited for before the files are looked at.
                            fs::path copy = s.bench.root() / "install" / "zav";
                            fs::create_directories(copy.parent_path());
                            std::error_code ec;
                            fs::create_hard_link(run.context().zav, copy, ec);
                            if (ec) fs::copy_file(run.context().zav, copy);
                            // The hook captures run by reference; it is called only by this
                            // sandbox's commands, which all run inside this lambda while run
                            // exists.
                            s.after_command = [copy, &run] {
                              // Any process still naming the copy's path after a command is a
                              // background update that did not finish in time.
                              if (!test::no_process_mentions(copy.string()))
                                run.harness_error("a background update went on past the limit");
                            };
                            // Two connects: the first shows what the stored state brings, the
                            // second whether it is shown again.
                            s.zav_at(copy, {"connect"});
                            s.zav_at(copy, {"connect"});
                          }}));
  }
  cases.push_back(sandbox_case("update", "automatic check switched off in config.json", {{"connect"}}, [](Sandbox& s) {
    s.unset_env("ZAV_NO_AUTO_UPDATE");
    // A minimal config with an empty default device and update.auto false, so only that key
    // differs for the automatic check.
    s.write_config({{"version", "1"}, {"default_device", json::object()}, {"update", {{"auto", false}}}});
  }));
}

void debug_rows(std::vector<Case>& cases) {
  // "{root}" is filled by the sandbox with its own folder, so missing.elf names a path inside it
  // where no file is written.
  const std::vector<Words> lines = {
      {"debug", "check"},
      {"debug", "check", "--board", "esp32dev"},
      {"debug", "check", "--board", "esp32:esp32:esp32s3"},
      {"debug", "check", "--board", "uno"},
      {"debug", "check", "--board", "nucleo_f401re"},
      {"debug"},
      {"debug", "--board", "nucleo_f401re"},
      {"debug", "start", "--elf", "{root}/missing.elf"},
      {"debug", "--elf", "{root}/missing.elf", "--board", "esp32dev", "--interface", "ftdi/esp32_devkitj_v1"},
  };
  for (const Words& words : lines) {
    cases.push_back({"debug", command_title(words), [words](CaseRun& run) {
                       Sandbox s(run);
                       // Each line is filled and run in a fresh sandbox with "quit\n" on standard
                       // input, so a command that reads input gets one answer and then end of
                       // input.
                       s.zav(s.filled(words), "quit\n");
                     }});
  }
  cases.push_back(
      sandbox_case("debug", "debug check with a last build in config.json", {{"debug", "check"}}, [](Sandbox& s) {
        json config = full_config();
        // write returns the file's path, which replaces last_build.path so the configured last
        // build names a file that exists in the sandbox.
        config["last_build"]["path"] = s.write("work/fw.elf",
                                               "\x7f"
                                               "ELF stand-in")
                                           .string();
        s.write_config(config);
      }));
}

void mcp_command_rows(std::vector<Case>& cases) {
  auto nothing = [](Sandbox&) {};
  // Both lines run with no log file at all, once with the default and once with two lines asked
  // for.
  cases.push_back(sandbox_case("mcp", "logs with no log", {{"mcp", "logs"}, {"mcp", "logs", "--lines", "2"}}, nothing));
  cases.push_back(sandbox_case("mcp", "logs of a stored log",
                               {{"mcp", "logs"},
                                {"mcp", "logs", "--lines", "2"},
                                {"mcp", "logs", "--lines", "0"},
                                {"mcp", "logs", "--lines", "99"}},
                               [](Sandbox& s) { s.write("state/mcp.log", "first\nsecond\r\nthird\n\nfifth"); }));
  // The 0xff byte is not valid UTF-8 anywhere in a file.
  cases.push_back(sandbox_case("mcp", "logs of a log that is not UTF-8", {{"mcp", "logs"}},
                               [](Sandbox& s) { s.write("state/mcp.log", "bad \xff byte\n"); }));
  cases.push_back({"mcp", "stop with nothing running", [](CaseRun& run) {
                     Sandbox s(run);
                     // Run in the private network so stop meets no server that may be listening on
                     // the machine's fixed local port.
                     s.zav_in_private_network({"mcp", "stop"});
                   }});
  // restart starts a background server at the address given to `mcp`.
  cases.push_back(slow({"mcp", "restart, logs, stop", [](CaseRun& run) {
                          Sandbox s(run);
                          // The port is given to `mcp` itself, so the background server started by
                          // restart listens where the normaliser masks it.
                          uint16_t port = static_cast<uint16_t>(test::free_loopback_port());
                          run.normaliser().port(port, "mcp");
                          s.settle_later("state/mcp.log");
                          s.zav({"mcp", "--port", std::to_string(port), "restart"});
                          // Without a pid file there is no server to stop, so the case ends after
                          // restart's own output.
                          if (!fs::exists(s.bench.state() / "mcp.pid")) return;
                          s.zav({"mcp", "stop"});
                          // The same two-step stop as in the init cases.
                          if (fs::exists(s.bench.state() / "mcp.pid") && !test::stop_background_server(s.bench))
                            run.harness_error("the background server did not stop");
                          s.zav({"mcp", "logs"});
                        }}));
}

void small_rows(std::vector<Case>& cases) {
  for (const Words& words : std::vector<Words>{{"pi", "probe", "--host", "127.0.0.1"},
                                               {"pi", "probe", "--host", "127.0.0.1", "--json"},
                                               {"pi", "probe"},
                                               {"pi", "probe", "--json"},
                                               {"pi", "probe", "--sweep", "--json"}}) {
    cases.push_back({"pi", command_title(words), [words](CaseRun& run) {
                       Sandbox s(run);
                       // Every probe runs where only loopback exists, so the result never depends
                       // on the machine's network or a device on it.
                       s.zav_in_private_network(words);
                     }});
  }
  // The sandbox's default environment is kept, so this shows connect and test without nudges.
  cases.push_back(
      sandbox_case("placeholders", "connect and test, hooks quiet", {{"connect"}, {"test"}}, [](Sandbox&) {}));
  cases.push_back(
      sandbox_case("placeholders", "connect and test, hooks on", {{"connect"}, {"test"}, {"connect"}}, [](Sandbox& s) {
        // Erasing ZAV_NO_NUDGE and setting a period of 1 turns on the nudge for every command; the
        // third line shows whether it comes again.
        s.unset_env("ZAV_NO_NUDGE");
        s.set_env("ZAV_NUDGE_EVERY", "1");
      }));
  cases.push_back(sandbox_case("nudge", "every command, period 2", {{"connect"}, {"connect"}, {"connect"}, {"connect"}},
                               [](Sandbox& s) {
                                 s.unset_env("ZAV_NO_NUDGE");
                                 // The period is given with spaces around it, so the case shows
                                 // how the value is parsed: four connects at period 2.
                                 s.set_env("ZAV_NUDGE_EVERY", " 2 ");
                               }));
  cases.push_back(sandbox_case(
      "nudge", "the default period, from a stored count", {{"connect"}, {"status"}, {"connect"}}, [](Sandbox& s) {
        s.unset_env("ZAV_NO_NUDGE");
        // No period variable is set; the count stored in config.json is where counting starts for
        // the three commands.
        s.write_config({{"version", "1"}, {"default_device", json::object()}, {"nudge_count", 4}});
      }));
  cases.push_back(sandbox_case("nudge", "no nudge after a usage error or mcp", {{"doctor", "--bogus"}, {"mcp", "logs"}},
                               [](Sandbox& s) {
                                 s.unset_env("ZAV_NO_NUDGE");
                                 // Period 1 would nudge after any command, so any nudge missing
                                 // here is one these two lines leave out.
                                 s.set_env("ZAV_NUDGE_EVERY", "1");
                               }));
}

}  // namespace

// The case list is built in a fixed order by these six calls, so reordering them reorders the
// cases.
std::vector<Case> upkeep_cases() {
  std::vector<Case> cases;
  doctor_status_rows(cases);
  init_rows(cases);
  update_rows(cases);
  debug_rows(cases);
  mcp_command_rows(cases);
  small_rows(cases);
  return cases;
}

}  // namespace zav::difftest
