// The doctor's file and clock pieces: sync metadata, Claude Desktop's file,
// the self-update line, the age of the last build, the report's marks.

#include "commands/doctor_checks.h"

#include <gtest/gtest.h>

#include "config/version.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

using test::TempDir;
using test::write_file;

TEST(DoctorSyncMeta, KeysAreTrimmedAndLaterLinesWin) {
  // A line without '=' is dropped, and keys are trimmed. Only the first '=' splits, so "1.2=x"
  // stays whole, and as the later line it replaces "1.0".
  auto meta = parse_sync_meta("version = 1.0\r\nno equals here\nsynced_at=2026-01-01T00:00:00Z\nversion=1.2=x\n");
  EXPECT_EQ(meta.at("version"), "1.2=x");
  EXPECT_EQ(meta.at("synced_at"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(meta.size(), 2u);
}

TEST(DoctorSyncMeta, ChecksFromTheMetadata) {
  // No version and no time give a warning pointing to install-deps. When only one field is
  // present, the missing one prints as "?".
  DoctorCheck none = sync_check(parse_sync_meta("nothing\nat all\n"), std::nullopt);
  EXPECT_TRUE(none.warn);
  EXPECT_EQ(none.label, "zav Arduino library not synced");
  EXPECT_EQ(none.hint, "Run `zav install-deps` (or `zav init`)");

  DoctorCheck no_time = sync_check(parse_sync_meta("version=0.4.1\n"), std::nullopt);
  EXPECT_TRUE(no_time.ok);
  EXPECT_EQ(no_time.label, "zav lib 0.4.1 synced ?");

  // A staleness note turns the sync into a warning, appended after a dash, and changes the hint to
  // a re-sync.
  DoctorCheck stale = sync_check(parse_sync_meta("synced_at=T\n"), std::string("edits are newer"));
  EXPECT_TRUE(stale.warn);
  EXPECT_EQ(stale.label, "zav lib ? synced T — edits are newer");
  EXPECT_EQ(stale.hint, "Re-sync the zav library");
}

// Covers each state of the desktop client's config file: missing, broken JSON, a null zav entry, a
// non-object mcpServers, a non-object root, and a real entry. Each gets its own label and hint,
// and only the real entry is ok.
TEST(DoctorClaudeDesktop, EachStateOfTheFile) {
  TempDir dir;
  auto file = dir.path() / "claude_desktop_config.json";
  struct Case {
    std::optional<std::string> content;
    bool ok;
    std::string label;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {std::nullopt, false, "Claude Desktop config not found (fine if you use the Claude Code CLI)",
       "Run `zav init` to register, or add zav to Claude manually"},
      {"{not json", false, "", "Fix the file manually"},
      {R"({"mcpServers": {"zav": null}})", false,
       "zav not in Claude Desktop config (fine if you use the Claude Code CLI)", "Run `zav init` to register"},
      {R"({"mcpServers": []})", false, "zav not in Claude Desktop config (fine if you use the Claude Code CLI)",
       "Run `zav init` to register"},
      {R"([1, 2])", false, "zav not in Claude Desktop config (fine if you use the Claude Code CLI)",
       "Run `zav init` to register"},
      {R"({"mcpServers": {"zav": {"url": "http://127.0.0.1:3010/mcp"}}})", true,
       "Claude Desktop config OK  (" + file.string() + ")", std::nullopt},
  };
  for (const Case& c : cases) {
    // Removes the file first, so a missing-content row has no file left over from the row before.
    std::filesystem::remove(file);
    if (c.content) write_file(file, *c.content);
    DoctorCheck check = claude_desktop_check(file);
    SCOPED_TRACE(c.content.value_or("(missing)"));
    EXPECT_EQ(check.ok, c.ok);
    EXPECT_EQ(check.warn, !c.ok);
    // The invalid-JSON label ends with the parser's own message, so only its prefix is compared.
    if (c.label.empty())
      EXPECT_EQ(check.label.rfind("Claude Desktop config invalid JSON: ", 0), 0u) << check.label;
    else
      EXPECT_EQ(check.label, c.label);
    EXPECT_EQ(check.hint, c.hint);
  }
}

// A folder at that path fails the read rather than the parse, giving the unreadable label. Its
// empty hint still renders an arrow line.
TEST(DoctorClaudeDesktop, AFolderInPlaceOfTheFileIsUnreadableWithAnEmptyHint) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "claude_desktop_config.json");
  DoctorCheck check = claude_desktop_check(dir.path() / "claude_desktop_config.json");
  EXPECT_TRUE(check.warn);
  EXPECT_EQ(check.label.rfind("Claude Desktop config unreadable: ", 0), 0u) << check.label;
  EXPECT_EQ(check.hint, "");
  EXPECT_EQ(render_checks({check}), "  ⚠  " + check.label + "\n    → \n");
}

TEST(DoctorUpdate, AgeTextsAndVersions) {
  // The age is shown in whole hours up to 47 h and in whole days from 48 h. A zero last_check_at
  // means never checked, and a time in the future reads 0h. A latest version that is unparsable or
  // older still reads as up to date.
  const int64_t now = 1'000'000;
  const std::string v = kVersion;
  struct Case {
    int64_t last_check_at;
    std::optional<std::string> latest;
    std::string label;
  };
  const Case cases[] = {
      {0, std::nullopt, "Update: standalone · v" + v + " up to date · never checked yet"},
      {now - 47 * 3600, std::nullopt, "Update: standalone · v" + v + " up to date · checked 47h ago"},
      {now - 48 * 3600, std::nullopt, "Update: standalone · v" + v + " up to date · checked 2d ago"},
      {now + 500, std::nullopt, "Update: standalone · v" + v + " up to date · checked 0h ago"},
      {now - 3600, std::string("not.a.version"), "Update: standalone · v" + v + " up to date · checked 1h ago"},
      {now - 3600, std::string("0.0.1"), "Update: standalone · v" + v + " up to date · checked 1h ago"},
  };
  for (const Case& c : cases) {
    tools::UpdateState state;
    state.last_check_at = c.last_check_at;
    state.latest_version = c.latest;
    DoctorCheck check = update_check(state, tools::InstallChannel::standalone, now);
    EXPECT_TRUE(check.ok) << c.label;
    EXPECT_EQ(check.label, c.label);
  }
}

TEST(DoctorUpdate, NewerReleaseAndFailedUpdate) {
  tools::UpdateState state;
  // A newer latest version turns the check into a warning whose suffix and hint depend on the
  // install channel.
  state.latest_version = "99.0.0";
  DoctorCheck pending = update_check(state, tools::InstallChannel::dev, 5);
  EXPECT_TRUE(pending.warn);
  EXPECT_EQ(pending.label, "Update: v99.0.0 available (you have v" + std::string(kVersion) + ") — background update pending");
  EXPECT_EQ(pending.hint, "Run `zav update` to install it now");

  DoctorCheck wheel = update_check(state, tools::InstallChannel::wheel, 5);
  EXPECT_EQ(wheel.label, "Update: v99.0.0 available (you have v" + std::string(kVersion) + ") — pip channel, auto-update off");
  // The reinstall command is only shown: a text to read, never run by the program.
  EXPECT_EQ(wheel.hint->rfind("Reinstall standalone: curl -fsSL https://", 0), 0u) << *wheel.hint;
  EXPECT_NE(wheel.hint->find(" | sh (Windows: irm https://"), std::string::npos);
  EXPECT_NE(wheel.hint->find(" | iex)"), std::string::npos);

  // A recorded update error takes over the label and hint, whatever the versions say.
  state.last_error = tools::UpdateErrorRecord{std::nullopt, "checksum", "mismatch", 3};
  DoctorCheck failed = update_check(state, tools::InstallChannel::standalone, 5);
  EXPECT_EQ(failed.label, "Update: last self-update failed at 'checksum': mismatch");
  EXPECT_EQ(failed.hint, "Run `zav update` to retry with diagnostics");
}

TEST(DoctorReport, MarksAndHints) {
  std::vector<DoctorCheck> checks{DoctorCheck::passed("fine"), DoctorCheck::warning("meh", "do this"),
                                  DoctorCheck::failure("broken", "fix that")};
  // A warning uses a mark followed by two spaces, and each non-passing check adds an arrow line
  // with its hint. Only a failure counts as failed().
  EXPECT_EQ(render_checks(checks), "  ✓ fine\n  ⚠  meh\n    → do this\n  ✗ broken\n    → fix that\n");
  EXPECT_FALSE(checks[1].failed());
  EXPECT_TRUE(checks[2].failed());
}

TEST(StatusAge, Boundaries) {
  // A negative age reads "just now". Otherwise the unit is seconds below 60, minutes below 3600,
  // hours below 86400 and days from then on, rounded down: 86399 gives 23h.
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "just now"}, {0, "0s ago"}, {59, "59s ago"}, {60, "1m ago"}, {3599, "59m ago"},
      {3600, "1h ago"}, {86399, "23h ago"}, {86400, "1d ago"}, {10 * 86400 + 5, "10d ago"}};
  for (auto [age, text] : cases) EXPECT_EQ(build_age_text(age), text) << age;
}

}  // namespace
}  // namespace zav
