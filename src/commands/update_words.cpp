/*
 * Turns update notices and progress steps into the lines users see, and builds the install
 * one-liner that both the wheel notice and the wheel refusal repeat. Notices carry a flag choosing
 * warning or plain color. Enum cases that need the longest text fall out of their switch and reach
 * a final return after it.
 */
#include "commands/update_words.h"

#include "config/defaults.h"
#include "config/version.h"
#include "tools/upkeep/release_source.h"

namespace zav {

std::string standalone_install_one_liner() {
  return std::string("curl -fsSL ") + kMakerWebSiteUrl + "/install.sh | sh";
}

// A missing version becomes empty text. A background failure without a version drops the " to v…"
// part. wheel_release, and any kind not listed, reaches the final return.
UpdateNoticeLine update_notice_line(const UpdateNotice& notice) {
  const std::string version = notice.version.value_or("");
  switch (notice.kind) {
    case UpdateNotice::Kind::updated:
      return {false, "✓ zav updated itself to v" + version};
    case UpdateNotice::Kind::background_failed: {
      std::string target = notice.version ? " to v" + version : "";
      return {true, "⚠ background self-update" + target + " failed at '" + notice.stage +
                        "' — run 'zav update' to retry with diagnostics"};
    }
    case UpdateNotice::Kind::wheel_release:
      break;
  }
  return {false, "⬆ zav v" + version + " is available (you have v" + kVersion +
                     "). pip installs no longer auto-update — reinstall standalone:  " +
                     standalone_install_one_liner()};
}

// The updated step, and any step not listed, reaches the final line, which asks to restart a
// running mcp server.
std::string update_progress_line(const tools::UpdateProgress& progress) {
  using Step = tools::UpdateProgress::Step;
  switch (progress.step) {
    case Step::up_to_date:
      return "zav v" + progress.version + " is up to date";
    case Step::downloading:
      return std::string("Downloading ") + tools::kReleaseAsset + " (v" + progress.version + ") …";
    case Step::checksum_ok:
      return "Checksum OK";
    case Step::updated:
      break;
  }
  return "zav updated to v" + progress.version + " — restart any running 'zav mcp' server to pick it up";
}

}  // namespace zav
