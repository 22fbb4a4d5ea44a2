// `zav update` and the automatic check, on copies of the real program
// installed in a sandbox, against a loopback release server that publishes a
// real build of the program with a higher version.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/process.h"
#include "support/loopback_socket.h"
#include "support/release_server.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/update_state.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The version the loopback server publishes as latest, taken from the build-time macro and paired
// with the binary at ZAV_NEXT_RELEASE_PATH that SetUp publishes under it; every expected message
// is built from it, while the installed copies report 0.2.40.
const std::string kNext = ZAV_NEXT_RELEASE_VERSION;

// Polls `done` every 50 ms for at most 180 s and returns false on timeout instead of failing, so
// each caller picks ASSERT or EXPECT. `done` is tested again before the clock after each sleep, so
// a condition met during the last sleep still counts.
bool wait_until(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + 180s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Each test gets a fresh bench and its own release server. SetUp points the program at that server
// and publishes kNext. The helpers then install copies of the old program and run them with the
// bench's environment.
class UpdateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.env["ZAV_UPDATE_BASE_URL"] = release.base_url();
    // CopiesInTheDefaultFolderAreStandalone installs under this folder's Programs/zav and expects
    // the copy to be treated as standalone without a marker.
    bench.env["LOCALAPPDATA"] = (bench.root() / "local").string();
    release.publish(kNext, read_binary(ZAV_NEXT_RELEASE_PATH));
  }
  // Waits up to 180 s for the lock to go, so a detached update a test started is not still running
  // when the bench folder is removed. Tests that plant a lock delete it themselves, or this wait
  // would time out.
  void TearDown() override {
    // A background run started by a test ends before its folder goes.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(bench.state() / "update.lock"); }));
  }

  // A copy of the program at `path`; a standalone one is named by the marker.
  fs::path install(const fs::path& path, bool marked) {
    fs::create_directories(path.parent_path());
    fs::remove(path);  // a new file: never written through a name an update left linked
    // copy_file with default options fails when the target exists, so the remove above also lets
    // standalone() reinstall the old program within one test, as the loops below do.
    fs::copy_file(ZAV_UPDATE_PROGRAM_PATH, path);
    // Only standalone copies get a marker in the state folder, naming the copy's path. Unmarked
    // copies are left to the program's own judgement of the channel.
    if (marked) {
      fs::create_directories(bench.state());
      write_file(bench.state() / "install-channel",
                 tools::render_marker(tools::Marker{"standalone", path.string(), 1}));
    }
    return path;
  }
  fs::path standalone() { return install(bench.root() / "install" / "zav", true); }
  // An unmarked copy under a virtualenv-style bin folder, which the tests expect to be reported as
  // the wheel channel.
  fs::path wheel() { return install(bench.root() / "venv" / "bin" / "zav", false); }

  // `args` is taken by value, so prepending the executable as argv[0] leaves the caller's vector
  // alone. Every run uses the bench's environment as it is at call time and the bench root as its
  // working folder.
  ProcessResult run(const fs::path& exe, std::vector<std::string> args) const {
    args.insert(args.begin(), exe.string());
    ProcessOptions options;
    options.env = bench.env;
    options.cwd = bench.root();
    return run_process(args, options);
  }
  std::string version_of(const fs::path& exe) const { return run(exe, {"--version"}).out; }
  // A missing update.json is parsed as empty text. When parsing yields nothing, a default
  // UpdateState is returned, so callers read every field as unset rather than failing.
  tools::UpdateState state() const {
    auto text = fs::exists(bench.state() / "update.json") ? read_file(bench.state() / "update.json") : "";
    return tools::parse_update_state(text).value_or(tools::UpdateState{});
  }

  ZavBench bench;
  ReleaseServer release;
};

TEST_F(UpdateCommand, InstallsTheNextReleaseOverAStandaloneCopy) {
  fs::path zav = standalone();
  ProcessResult r = run(zav, {"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The full standard output is compared, so any change of wording, arrow or ellipsis character
  // breaks this test.
  EXPECT_EQ(r.out, "Downloading zav-linux-x64 (v" + kNext + ") …\nChecksum OK\nzav updated to v" + kNext +
                       " — restart any running 'zav mcp' server to pick it up\n");
  EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
  // Neither swap name may survive a successful update, and the lock must be released.
  EXPECT_FALSE(fs::exists(zav.string() + ".old"));
  EXPECT_FALSE(fs::exists(zav.string() + ".new"));
  EXPECT_FALSE(fs::exists(bench.state() / "update.lock"));
  EXPECT_EQ(state().updated_to, kNext);

  // The next command announces it once (a check ran just now: nothing starts).
  ProcessResult after = run(zav, {"connect"});
  // The first command after the update prints the notice on stderr. The second prints none, so the
  // notice is shown once.
  EXPECT_NE(after.err.find("\n✓ zav updated itself to v" + kNext + "\n"), std::string::npos) << after.err;
  EXPECT_EQ(run(zav, {"connect"}).err.find("updated itself"), std::string::npos);
  // The starter creates update.log before its child runs, so no log means the fresh check recorded
  // by the update kept the commands above from starting a background run.
  EXPECT_FALSE(fs::exists(bench.state() / "update.log"));
  EXPECT_EQ(run(zav, {"update"}).out, "zav v" + kNext + " is up to date\n");
}

TEST_F(UpdateCommand, CopiesInTheDefaultFolderAreStandalone) {
  fs::path zav = install(bench.root() / "local" / "Programs" / "zav" / "zav", false);
  ProcessResult r = run(zav, {"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
  // The update records the unmarked copy as standalone by writing the marker with its path.
  EXPECT_NE(read_file(bench.state() / "install-channel").find(zav.string()), std::string::npos);
}

TEST_F(UpdateCommand, CheckAnswersWithTheExitCode) {
  ProcessResult newer = run(standalone(), {"update", "--check"});
  // With --check, exit 2 means a newer release exists. The check also records when it ran and what
  // it found.
  EXPECT_EQ(newer.status, 2);
  EXPECT_EQ(newer.out, "current: v0.2.40 · latest: v" + kNext +
                           " · channel: standalone\nupdate available — run 'zav update' to install\n");
  EXPECT_GT(state().last_check_at, 0);
  EXPECT_EQ(state().latest_version, kNext);

  // With the marker gone, the copy under venv/bin is judged on its own and reports the wheel
  // channel. It still exits 2, but points at reinstalling instead of `zav update`.
  fs::remove(bench.state() / "install-channel");
  ProcessResult on_wheel = run(wheel(), {"update", "--check"});
  EXPECT_EQ(on_wheel.status, 2);
  EXPECT_NE(on_wheel.out.find("channel: wheel\nupdate available — reinstall to get it (see 'zav update')\n"),
            std::string::npos);

  // Republishing the installed version makes the check find nothing newer and exit 0. The asset
  // body is never downloaded by a check, so its content does not matter here.
  release.publish("0.2.40", "same");
  ProcessResult current = run(wheel(), {"update", "--check"});
  EXPECT_EQ(current.status, 0);
  EXPECT_NE(current.out.find("zav is up to date\n"), std::string::npos);
}

TEST_F(UpdateCommand, CheckWithoutAServerFailsAtCheck) {
  fs::path zav = standalone();
  // A loopback address where no server is expected to answer.
  bench.env["ZAV_UPDATE_BASE_URL"] = "http://127.0.0.1:9";
  ProcessResult r = run(zav, {"update", "--check"});
  EXPECT_EQ(r.status, 1);
  // The failing stage is named first, then the URL that was tried. The doctor hint follows on
  // stderr, and the state file is not written.
  EXPECT_TRUE(r.err.starts_with("update failed at 'check': could not reach http://127.0.0.1:9/latest: ")) << r.err;
  EXPECT_NE(r.err.find("Running 'zav doctor' for diagnostics…\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(bench.state() / "update.json"));
}

TEST_F(UpdateCommand, WheelCopiesAreRefusedWithoutNetwork) {
  ProcessResult r = run(wheel(), {"update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("this zav was installed from a Python wheel (pip/pipx/uv), which the self-updater "
                                "does not manage (pip distribution is being deprecated).\nReinstall standalone to "
                                "enable auto-update:  "))
      << r.out;
  // A wheel copy is refused before any request: the server saw no hit on /latest.
  EXPECT_EQ(release.http.hits("/latest"), 0);
}

TEST_F(UpdateCommand, AFailedUpdateKeepsTheOldProgramAndSaysWhere) {
  fs::path zav = standalone();
  // Replaces the published sums file with a digest of 64 '0' characters, which the checksum stage
  // is expected to reject.
  release.http.serve(release.sums_path(kNext), std::string(64, '0') + " *zav-linux-x64\n");
  ProcessResult r = run(zav, {"update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("update failed at 'checksum': checksum mismatch for zav-linux-x64 (expected " +
                                std::string(64, '0')))
      << r.err;
  // After the failure the old program still runs, the failing stage is kept in the state file for
  // a later notice, and the lock is released.
  EXPECT_EQ(version_of(zav), "zav 0.2.40\n");
  ASSERT_TRUE(state().last_error);
  EXPECT_EQ(state().last_error->stage, "checksum");
  EXPECT_FALSE(fs::exists(bench.state() / "update.lock"));
}

// A freshly written lock is obeyed: a foreground update exits 1 and names the lock file, a
// background update exits 0 without a word, and neither contacts the server.
TEST_F(UpdateCommand, AHeldLockIsRespectedAndAStaleOneTakenOver) {
  fs::path zav = standalone();
  fs::path lock = bench.state() / "update.lock";
  write_file(lock, "1 1");
  ProcessResult held = run(zav, {"update"});
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.out, "another update is already in progress (" + lock.string() + ")\n");
  ProcessResult quiet = run(zav, {"update", "--background"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(release.http.hits("/latest"), 0);
  EXPECT_EQ(version_of(zav), "zav 0.2.40\n");

  // The same lock backdated by two hours is taken over, and the update completes and releases it.
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 2h);
  ProcessResult taken = run(zav, {"update"});
  EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
  EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
  EXPECT_FALSE(fs::exists(lock));
}

// `kill -9` of an update that holds the lock: the next update takes the lock
// over at once instead of waiting out the hour.
TEST_F(UpdateCommand, AKilledUpdateDoesNotBlockTheNextOne) {
  fs::path zav = standalone();
  fs::path lock = bench.state() / "update.lock";
  // A release server that takes the connection and never answers.
  LoopbackSocket silent;
  ASSERT_EQ(::listen(silent.fd, 8), 0);
  // start_piped is given no environment here, so ScopedEnv applies the bench's variables to this
  // process for the test's scope. ZAV_NO_AUTO_UPDATE keeps the automatic check out of this run.
  ScopedEnv env;
  for (const auto& [name, value] : bench.env) env.set(name, value);
  env.set("ZAV_NO_AUTO_UPDATE", "1");
  env.set("ZAV_UPDATE_BASE_URL", "http://127.0.0.1:" + std::to_string(silent.port));
  auto child = platform::start_piped(zav, {zav.string(), "update"}, platform::ChildStdin::empty);
  ASSERT_TRUE(child.ok());
  // file_size with an error_code returns an error while the lock does not exist yet, instead of
  // throwing. A nonzero size means the child has written its line.
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    auto size = fs::file_size(lock, ec);
    return !ec && size > 0;
  }));
  // The lock begins with the pid of the run that holds it, followed by a space.
  EXPECT_TRUE(read_file(lock).starts_with(std::to_string(child->pid()) + " ")) << read_file(lock);
  // SIGKILL gives the child no chance to clean up, so the lock file is left behind.
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  (void)child->reap();
  ASSERT_TRUE(fs::exists(lock));

  // This lock is far less than an hour old, unlike the backdated one above, yet the run must not
  // report it as held.
  ProcessResult next = run(zav, {"update"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.out.find("another update is already in progress"), std::string::npos) << next.out;
  EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
  EXPECT_FALSE(fs::exists(lock));
}

// A download that cannot be written says why in the system's words. The
// file size limit of the shell makes the writes fail part way.
TEST_F(UpdateCommand, ADownloadThatCannotBeWrittenGivesTheSystemsReason) {
  fs::path zav = standalone();
  ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  // `trap ''` makes SIGXFSZ ignored, and that survives exec. Writes past the `ulimit -f` limit
  // therefore fail with an error instead of killing the program. "$0" is the copy's path, passed
  // as the argument after the script.
  ProcessResult r = run_process({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" update", zav.string()},
                                options);
  EXPECT_EQ(r.status, 1);
  fs::path partial = bench.state() / "updates" / "zav-linux-x64.partial";
  EXPECT_TRUE(r.err.starts_with("update failed at 'download': download failed: " +
                                release.http.url(release.asset_path(kNext)) + ": could not write " +
                                partial.string() + ": File too large (os error 27)\n"))
      << r.err;
  // The half-written download is removed, and the old program stays in place.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(version_of(zav), "zav 0.2.40\n");
}

// A link planted at the swap name beside the program is removed, never
// written through, and the program stays a file of its own.
TEST_F(UpdateCommand, ALinkPlantedAtTheSwapNameIsNotWrittenThrough) {
  struct Case {
    const char* what;
    bool victim_exists;
  } cases[] = {{"a link to a file", true}, {"a dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path zav = standalone();
    fs::path victim = bench.root() / "elsewhere" / "victim";
    fs::create_directories(victim.parent_path());
    // Resets the victim and the swap name left by the previous case.
    fs::remove(victim);
    if (c.victim_exists) write_file(victim, "precious\n");
    fs::path swap = zav.string() + ".new";
    fs::remove(swap);
    fs::create_symlink(victim, swap);
    // Clears the state the previous case's update recorded, so each case starts with none.
    fs::remove(bench.state() / "update.json");

    ProcessResult r = run(zav, {"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    // For the dangling case this also proves that the link's target was not created through the
    // link.
    EXPECT_EQ(fs::exists(victim), c.victim_exists);
    if (c.victim_exists) {
      EXPECT_TRUE(read_file(victim) == "precious\n") << "the file the link named was written";
    }
    EXPECT_FALSE(fs::is_symlink(zav));
    EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
    EXPECT_FALSE(fs::is_symlink(swap));
  }
}

// An `updates` folder that is a link is refused: nothing in the folder it
// leads to is removed or given other permissions, whatever the run finds.
TEST_F(UpdateCommand, ALinkedStagingFolderIsRefused) {
  fs::path zav = standalone();
  fs::path elsewhere = bench.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::vector<std::string> names = {"zav-linux-x64", "zav-linux-x64.partial", "notes"};
  for (const auto& name : names) {
    write_file(elsewhere / name, name);
    // Backdated by two days, so their age gives a run no reason to leave them.
    fs::last_write_time(elsewhere / name, fs::file_time_type::clock::now() - 48h);
  }
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_symlink(elsewhere, bench.state() / "updates");
  struct Case {
    const char* what;
    std::string latest;
    int status;
  } cases[] = {{"nothing newer", "0.2.40", 0}, {"a newer release", kNext, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release.publish(c.latest, read_binary(ZAV_NEXT_RELEASE_PATH));
    ProcessResult r = run(zav, {"update"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status != 0) {
      EXPECT_TRUE(r.err.starts_with("update failed at 'download': could not create " +
                                    (bench.state() / "updates").string() +
                                    ": Refusing to write through a symbolic link\n"))
          << r.err;
    }
    // In both cases, every file in the linked folder survives and the folder keeps mode 0755.
    for (const auto& name : names) EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));
    EXPECT_EQ(version_of(zav), "zav 0.2.40\n");
  }
}

// What a killed run staged (the copy, half a download) is cleared by the next
// run that holds the lock, even when it finds nothing newer to download; a run
// that finds the lock held leaves it to the update that holds it.
TEST_F(UpdateCommand, TheNextRunClearsWhatAKilledRunStaged) {
  fs::path zav = standalone();
  fs::path updates = bench.state() / "updates";
  // The installed version is published as latest, so no case downloads anything. Any clearing
  // comes from the run itself.
  release.publish("0.2.40", "same");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool lock_held;
    bool cleared;
  } cases[] = {
      {"update, lock held", {"update"}, true, false},
      {"update", {"update"}, false, true},
      {"background run", {"update", "--background"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(updates);
    write_file(updates / "zav-linux-x64", "staged by a run killed before its swap");
    write_file(updates / "zav-linux-x64.partial", "half a download");
    fs::remove(bench.state() / "update.json");
    // A planted lock makes the run exit 1 and leave the staged files to the holder.
    if (c.lock_held) write_file(bench.state() / "update.lock", "1 1");
    ProcessResult r = run(zav, c.args);
    // Removed after every case so the next case and TearDown find no lock.
    fs::remove(bench.state() / "update.lock");
    EXPECT_EQ(r.status, c.lock_held ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(fs::exists(updates / "zav-linux-x64"), !c.cleared);
    EXPECT_EQ(fs::exists(updates / "zav-linux-x64.partial"), !c.cleared);
  }
}

TEST_F(UpdateCommand, TheAutomaticCheckStartsADetachedUpdate) {
  fs::path zav = standalone();
  // An old log is planted to show that the detached run empties it.
  write_file(bench.state() / "update.log", "output of an earlier run\n");
  ProcessResult r = run(zav, {"connect"});
  EXPECT_EQ(r.status, 0);
  // The `connect` command returns first. The detached update then records updated_to and releases
  // the lock, and both are awaited.
  ASSERT_TRUE(wait_until([&] { return state().updated_to.has_value(); }));
  ASSERT_TRUE(wait_until([&] { return !fs::exists(bench.state() / "update.lock"); }));
  EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
  EXPECT_EQ(read_file(bench.state() / "update.log"), "");  // emptied; the run prints nothing
  EXPECT_NE(run(zav, {"connect"}).err.find("✓ zav updated itself to v" + kNext), std::string::npos);
}

TEST_F(UpdateCommand, ABackgroundFailureIsSurfacedOnce) {
  fs::path zav = standalone();
  // The asset answers 404, so the background run fails at the download stage.
  release.http.serve(release.asset_path(kNext), "cut", 404);
  EXPECT_EQ(run(zav, {"connect"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return state().last_error.has_value(); }));
  ASSERT_TRUE(wait_until([&] { return !fs::exists(bench.state() / "update.lock"); }));
  std::string notice = "⚠ background self-update to v" + kNext +
                       " failed at 'download' — run 'zav update' to retry with diagnostics";
  // The next command shows the failure notice once. The one after shows nothing, and the old
  // program stays.
  EXPECT_NE(run(zav, {"connect"}).err.find(notice), std::string::npos);
  EXPECT_EQ(run(zav, {"connect"}).err.find("background self-update"), std::string::npos);
  EXPECT_EQ(version_of(zav), "zav 0.2.40\n");
}

TEST_F(UpdateCommand, TheAutomaticCheckStartsNothingWhenGated) {
  fs::path zav = standalone();
  fs::path log = bench.state() / "update.log";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<ProcessResult()> command;
  } cases[] = {
      {"switched off", [&] { bench.env["ZAV_NO_AUTO_UPDATE"] = " Yes "; }, [&] { return run(zav, {"connect"}); }},
      {"lock held", [&] { write_file(bench.state() / "update.lock", "1 1"); }, [&] { return run(zav, {"connect"}); }},
      {"not due",
       [&] {
         tools::UpdateState s;
         // A check recorded a minute ago makes the next one not due.
         s.last_check_at = tools::now_unix_secs() - 60;
         write_file(bench.state() / "update.json", tools::render_update_state(s));
       },
       [&] { return run(zav, {"connect"}); }},
      {"after update", [] {}, [&] { return run(zav, {"update", "--check"}); }},
      {"dev copy in the build folder", [] {}, [&] { return bench.run({"connect"}); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no switch, no lock and no state. Because the log is never removed, a
    // run started by any earlier case would also fail every later case.
    bench.env.erase("ZAV_NO_AUTO_UPDATE");
    fs::remove(bench.state() / "update.lock");
    fs::remove(bench.state() / "update.json");
    c.arrange();
    c.command();
    // The starter creates the log before the child runs: none means none started.
    EXPECT_FALSE(fs::exists(log));
  }
  // The last case leaves no lock, but this makes sure TearDown's wait finds none.
  fs::remove(bench.state() / "update.lock");
}

TEST_F(UpdateCommand, KillingAnUpdateNeverLeavesTheInstallWithoutAProgram) {
  fs::path zav = standalone();
  ScopedEnv env;
  for (const auto& [name, value] : bench.env) env.set(name, value);
  env.set("ZAV_NO_AUTO_UPDATE", "1");
  // The kills are spread over the length of one whole run on this machine.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(zav, {"update"}).status, 0);
  // The length of one full update on this machine. The kills below are placed in steps of an
  // eighth of it.
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  for (int round = 0; round < 8; ++round) {
    // Reinstalls the old program, and the state is cleared so each round updates again.
    standalone();
    fs::remove(bench.state() / "update.json");
    SCOPED_TRACE(round);
    auto child = platform::start_piped(zav, {zav.string(), "update"}, platform::ChildStdin::empty);
    ASSERT_TRUE(child.ok());
    // Round r waits whole*r/8. For example, with whole = 800 ms, round 0 kills at once and round 3
    // kills after 300 ms.
    std::this_thread::sleep_for(whole * round / 8);
    ::kill(child->pid(), SIGKILL);
    (void)child->reap();
    std::string version = version_of(zav);
    // Whenever the kill lands, the install path must run as either the old or the new version,
    // never missing or broken.
    EXPECT_TRUE(version == "zav 0.2.40\n" || version == "zav " + kNext + "\n") << version;
    // The killed run's lock stays behind.
    fs::remove(bench.state() / "update.lock");
  }
  // After all the kills, a fresh copy still updates normally.
  standalone();
  ProcessResult last = run(zav, {"update"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(version_of(zav), "zav " + kNext + "\n");
}

}  // namespace
}  // namespace zav::test
