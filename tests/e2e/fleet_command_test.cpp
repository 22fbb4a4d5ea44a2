// `zav fleet` as a user runs it: one-shot view, JSON snapshot, and the live
// view redrawn in a real pseudo-terminal until Ctrl+C, against the stand-in
// platform whose rollout moves on at every poll.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "support/cloud_bench.h"
#include "support/terminal_run.h"
#include "support/text_search.h"

namespace zav::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The view with its clock reading masked.
std::string masked_time(const std::string& text) {
  // Replaces each clock reading such as "refreshed 14:03:59" with "refreshed HH:MM:SS", so a whole
  // view can be compared as a fixed string; title() already carries the same mask.
  return std::regex_replace(text, std::regex("refreshed [0-9]{2}:[0-9]{2}:[0-9]{2}"), "refreshed HH:MM:SS");
}

// Strips only colour sequences of the form ESC [ digits m, such as "\x1b[32m". The cursor-up and
// erase sequences such as "\x1b[6A\x1b[J" end in A or J, so they are kept and can still be
// counted.
std::string without_styles(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9]+m"), "");
}

// Every test starts from the lab devices, a signed-in configuration and version 1.1.0 deployed to
// group "lab". Each view therefore shows one deployment with one device downloading.
class FleetCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.add_lab_devices();
    cloud.sign_in();
    std::string image = cloud.write_image("fw.bin", "firmware image");
    ProcessResult deployed = cloud.run({"ota", "deploy", image, "--version", "1.1.0", "--group", "lab"});
    // A failed deploy is a fatal failure in SetUp, so the test body does not run and cannot
    // misreport a missing deployment.
    ASSERT_EQ(deployed.status, 0) << deployed.err;
  }

  // The first line of every view, with its clock already masked, so it matches only text passed
  // through masked_time. Live views add the interval after it, as in "   (0.1s)".
  std::string title() const { return " zav fleet — " + cloud.platform.base_url() + "   refreshed HH:MM:SS"; }

  CloudBench cloud;
};

TEST_F(FleetCommand, OneShotViewInPlainLines) {
  ProcessResult run = cloud.run({"fleet"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The bar has 16 cells, so 25% fills 4 of them. The deployment id is cut to "dep-1-7c…". A
  // device with no job shows "—".
  EXPECT_EQ(masked_time(run.out), title() + "\n"
                                            "deployment dep-1-7c…  v1.1.0   1 downloading\n"
                                            "           name     type     firmware       ota\n"
                                            "● online   bench-a  esp32    1.0.0 → 1.1.0  ████░░░░░░░░░░░░ 25% downloading\n"
                                            "● online   bench-b  esp32s3  1.2.0          —\n"
                                            "○ offline  shelf    esp32    1.0.0          —\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(FleetCommand, JsonSnapshotEvenWithWatch) {
  // --json wins over --watch: one snapshot is printed and the process exits 0 instead of
  // redrawing.
  ProcessResult run = cloud.run({"fleet", "--json", "--watch", "--deployment", "dep-1-7c1e9a40"});
  ASSERT_EQ(run.status, 0) << run.err;
  json snapshot = json::parse(run.out);
  // Compares the exact bytes with a two-space-indented dump plus a newline, so the layout is
  // checked as well as the content.
  EXPECT_EQ(run.out, snapshot.dump(2) + "\n");
  EXPECT_EQ(snapshot["ok"], true);
  EXPECT_EQ(snapshot["deployment"]["version"], "1.1.0");
  ASSERT_EQ(snapshot["devices"].size(), 3u);
  EXPECT_EQ(snapshot["devices"][0]["job"]["status"], "downloading");
  EXPECT_EQ(snapshot["devices"][0]["active_job"], snapshot["devices"][0]["job"]);
  EXPECT_TRUE(snapshot["devices"][1]["job"].is_null());
  // The chosen deployment id reaches the platform as a query parameter on the first status
  // request.
  EXPECT_EQ(cloud.platform.requests("/api/ota/status")[0].target, "/api/ota/status?deployment_id=dep-1-7c1e9a40");
}

TEST_F(FleetCommand, TenThousandDevices) {
  cloud.ota.add_devices(10000);
  ProcessResult run = cloud.run({"fleet", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json snapshot = json::parse(run.out);
  // The 10000 added devices plus the 3 lab devices give 10003 entries.
  ASSERT_EQ(snapshot["devices"].size(), 10003u);
  EXPECT_TRUE(snapshot["devices"][10002].contains("job"));

  ProcessResult view = cloud.run({"fleet"});
  ASSERT_EQ(view.status, 0) << view.err;
  // There are 10003 device rows plus the title, the deployment line and the column header, so
  // 10006 newlines.
  EXPECT_EQ(count(view.out, "\n"), 10006u);
  EXPECT_NE(view.out.find("● online   node-09999  esp32    1.0.0"), std::string::npos);
}

TEST_F(FleetCommand, FailuresDrawNothing) {
  // Only the next status request answers 500. The body's "detail" text becomes the message after
  // "platform returned 500:", and nothing is drawn on standard output.
  cloud.platform.answer_next("/api/ota/status", 500, R"({"detail":"db down"})");
  ProcessResult failed = cloud.run({"fleet"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "error: platform returned 500: db down\n");

  // A null access token counts as signed out. Even --watch fails before drawing its first view.
  cloud.sign_in({{"access_token", nullptr}});
  EXPECT_EQ(cloud.run({"fleet", "--watch"}).err, "error: not authenticated — run `zav auth login`\n");

  cloud.sign_in(json::object(), true);
  ProcessResult offline = cloud.run({"fleet", "--json"});
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(offline.err,
            "error: zav is in offline mode — fleet status comes from the platform. Run `zav auth login` (or unset "
            "ZAV_OFFLINE) first.\n");
}

// In a terminal the view is redrawn in place: each new view first erases the
// lines of the one before, whatever their number.
TEST_F(FleetCommand, LiveViewRedrawsInTheTerminalUntilCtrlC) {
  cloud.bench.env["TERM"] = "xterm-256color";
  // A 0.1 s interval keeps the three views quick; the title shows it as "   (0.1s)".
  TerminalRun run(cloud.bench, {"fleet", "--watch", "--interval", "0.1"});
  ASSERT_TRUE(run.started());
  auto views = [](const std::string& screen) { return count(screen, "zav fleet —"); };
  // The rollout moves on at each poll, so three views are enough for both the 25% and the 50% bar
  // to appear.
  ASSERT_TRUE(run.wait_for([&](const std::string& s) { return views(s) >= 3; }, 120s)) << run.screen();

  std::string screen = without_styles(run.screen());
  EXPECT_NE(run.screen().find("\x1b[32m● online"), std::string::npos) << "colours on a colour terminal";
  EXPECT_NE(screen.find("   (0.1s)"), std::string::npos);
  EXPECT_NE(screen.find("████░░░░░░░░░░░░ 25% downloading"), std::string::npos) << screen;
  EXPECT_NE(screen.find("████████░░░░░░░░ 50% downloading"), std::string::npos) << screen;
  // Six lines drawn, six erased, before each new view; nothing above them.
  // (A read may end between an erase and the view after it.)
  size_t erased = count(screen, "\x1b[6A\x1b[J");
  // With n views there are n-1 erases, or n if the screen was read just after an erase and before
  // the view that follows it; for example, 3 views give 2 or 3.
  EXPECT_GE(erased, views(screen) - 1) << screen;
  EXPECT_LE(erased, views(screen)) << screen;
  // "A\x1b[J" matches an erase of any height. Equality with the six-line count shows that no other
  // erase has happened up to this point.
  EXPECT_EQ(count(screen, "A\x1b[J"), erased) << "no other erase";

  // A refresh that fails keeps the last view with the failure below it; the
  // next good one takes its seven lines away again.
  size_t before = run.screen().size();
  cloud.platform.answer_next("/api/ota/devices", 500, R"({"error":"db down"})");
  ASSERT_TRUE(run.wait_for(
      [&](const std::string& s) { return s.find("refresh failed: platform returned 500: db down", before) != std::string::npos; },
      120s))
      << run.screen();
  size_t failed_at = run.screen().find("refresh failed", before);
  // The next good view erases seven lines: the six of the view plus the failure line under it.
  ASSERT_TRUE(run.wait_for([&](const std::string& s) { return s.find("\x1b[7A\x1b[J", failed_at) != std::string::npos; },
                           120s))
      << run.screen();

  // Ctrl+C typed into the pseudo-terminal raises SIGINT. The process must die by that signal
  // rather than exit with a status.
  run.type("\x03");
  // An empty result means the process had not ended within 60 seconds.
  auto status = run.wait(60s);
  ASSERT_TRUE(status) << "the live view went on after Ctrl+C";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
}

// Each refresh reads the configuration again: a sign-out in another terminal
// shows at the next refresh, and so does a new sign-in.
TEST_F(FleetCommand, LiveViewFollowsASignOutAndANewSignIn) {
  TerminalRun run(cloud.bench, {"fleet", "--watch", "--interval", "0.3"}, TerminalRun::Mode::detached);
  ASSERT_TRUE(run.started());
  auto views = [](const std::string& screen) { return count(screen, "zav fleet —"); };
  // Two views first, so the sign-out lands while the view is already refreshing.
  ASSERT_TRUE(run.wait_for([&](const std::string& s) { return views(s) >= 2; }, 120s)) << run.screen();

  // The sign-out runs in a separate process and changes only the stored configuration. The live
  // view can see it only by reading that configuration again.
  ProcessResult logout = cloud.run({"auth", "logout"});
  ASSERT_EQ(logout.status, 0) << logout.err;
  const std::string signed_out = "refresh failed: not authenticated — run `zav auth login`";
  ASSERT_TRUE(run.wait_for([&](const std::string& s) { return s.find(signed_out) != std::string::npos; }, 120s))
      << run.screen();

  ProcessResult login = cloud.run({"auth", "login", "--email", "ada@example.com", "--password", "s3cret horse"});
  ASSERT_EQ(login.status, 0) << login.err;
  // The new sign-in's token, checked later against the Authorization header. This shows the
  // refresh uses the new configuration and not the one it started with.
  const std::string access = cloud.diagnosis()["access_token"];
  // A whole view drawn after the sign-in, without a failure below it.
  const size_t signed_in_at = run.screen().size();
  // A view counts only when another title follows it, so a view still being written never counts.
  // For example, with titles at offsets 100, 400 and 700 and "refresh failed" between 100 and 400,
  // the first segment fails and the 400–700 segment passes.
  auto good_view_after_sign_in = [&](const std::string& s) {
    for (size_t view = s.find("zav fleet —", signed_in_at); view != std::string::npos;) {
      size_t next = s.find("zav fleet —", view + 1);
      if (next == std::string::npos) return false;
      if (s.substr(view, next - view).find("refresh failed") == std::string::npos) return true;
      view = next;
    }
    return false;
  };
  ASSERT_TRUE(run.wait_for(good_view_after_sign_in, 120s)) << run.screen();
  auto sent = cloud.platform.requests("/api/ota/devices");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().headers.find("Authorization")->second, "Bearer " + access);
  // Detached mode has no terminal to type Ctrl+C into, so the signal is sent directly.
  run.signal(SIGINT);
  auto status = run.wait(60s);
  ASSERT_TRUE(status) << "the live view went on after SIGINT";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
}

// Without a terminal nothing is erased: each view follows the one before.
TEST_F(FleetCommand, LiveViewWithoutATerminalWritesPlainLines) {
  // "-w" is the short form of --watch. An interval of 0 shows as "   (0s)".
  TerminalRun run(cloud.bench, {"fleet", "-w", "--interval", "0"}, TerminalRun::Mode::detached);
  ASSERT_TRUE(run.started());
  auto views = [](const std::string& screen) { return count(screen, "zav fleet —"); };
  // Also waits for the output to end at a line end, so the last write is complete before the
  // process is stopped.
  ASSERT_TRUE(run.wait_for([&](const std::string& s) { return views(s) >= 2 && s.ends_with("\n"); }, 120s))
      << run.screen();
  run.signal(SIGINT);
  auto status = run.wait(60s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;

  const std::string& out = run.screen();
  // No escape byte at all: no colours and no erase sequences.
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  std::string first = title() + "   (0s)\n"
                                "deployment dep-1-7c…  v1.1.0   1 downloading\n"
                                "           name     type     firmware       ota\n"
                                "● online   bench-a  esp32    1.0.0 → 1.1.0  ████░░░░░░░░░░░░ 25% downloading\n"
                                "● online   bench-b  esp32s3  1.2.0          —\n"
                                "○ offline  shelf    esp32    1.0.0          —\n";
  // The first full view is followed directly by the second title, with nothing erased or inserted
  // between them.
  EXPECT_TRUE(masked_time(out).starts_with(first + title() + "   (0s)\n")) << out;
  EXPECT_NE(out.find("████████░░░░░░░░ 50% downloading"), std::string::npos);
}

}  // namespace
}  // namespace zav::test
