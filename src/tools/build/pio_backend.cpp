// PlatformIO as a build back end: it builds projects, so every sketch becomes
// a project first; its platform packages are repaired between attempts.
#include "tools/build/pio_backend.h"

#include "tools/boards/boards.h"
#include "tools/build/pio.h"
#include "tools/build/pio_locate.h"
#include "tools/build/pio_project.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

class PioBackend final : public BuildBackend {
 public:
  BuildBackendKind kind() const override { return BuildBackendKind::platformio; }
  std::string_view name() const override { return "platformio"; }
  bool tool_installed(uint64_t probe_limit_secs) const override { return find_pio(probe_limit_secs).has_value(); }

  std::optional<FoundTool> probe_tool(uint64_t time_limit_secs) const override {
    auto version = pio_version(time_limit_secs);
    if (!version) return std::nullopt;
    return FoundTool{*version, std::nullopt};
  }

  // pip either has PlatformIO afterwards or says why not; there is nothing
  // further to verify, and no install place of our own to force.
  Result<ToolInstall> ensure_tool(const InstallProgress& progress) const override {
    if (tool_installed(probe_time_limit_secs())) return ToolInstall{true, true};
    if (progress.installing) progress.installing();
    if (Status installed = pip_install_platformio(); !installed) return std::move(installed).error();
    return ToolInstall{};
  }
  Result<ToolInstall> install_tool(bool, const InstallProgress& progress) const override {
    return ensure_tool(progress);
  }

  // PlatformIO fetches its platforms and libraries itself at the first build.
  bool has_toolchain_step() const override { return false; }
  Status prepare_toolchain(const ProgressSink&) const override { return {}; }
  bool bundles_esptool() const override { return true; }

  std::optional<std::string> board_setting(const DetectedBoard& board) const override {
    std::optional<std::string> id = board.pio_board;
    if (!id || id->empty()) id = pio_board_for_fqbn(board.fqbn);
    if (!id || id->empty()) return std::nullopt;
    return id;
  }

  // The configured PlatformIO board, else the board id of the configured FQBN.
  std::string default_board(const Config& config) const override {
    if (config.build.board && !config.build.board->empty()) return *config.build.board;
    const std::optional<std::string>& fqbn = config.default_device.fqbn;
    if (!fqbn || fqbn->empty()) return "";
    return pio_board_for_fqbn(*fqbn).value_or(*fqbn);
  }

  ToolResult<fs::path> resolve_sketch(const std::optional<std::string>& code,
                                      const std::optional<fs::path>& sketch) const override {
    return generate_pio_project(code, sketch);
  }

  ToolResult<fs::path> flash_folder(const fs::path& file, const CopySink&) const override {
    return generate_pio_project(std::nullopt, file);
  }

  // platformio.ini is written afresh before every attempt: a repair in between
  // may have removed the platform it names.
  ToolResult<std::vector<std::string>> prepare(BuildStep step, RunMode, const BuildTarget& target) const override {
    auto ini = write_platformio_ini(target.folder, target.board);
    if (!ini) return std::move(ini).error();
    auto pio = find_pio();
    if (!pio) return ToolError::build_tool_missing(kind(), MissingToolFound::at_step);
    if (step == BuildStep::upload) return pio_upload_args(*pio, target.folder, target.port);
    return pio_build_args(*pio, target.folder);
  }

  void after_transient_failure(const std::string& failure_text, const std::string& board,
                               const NoticeSink& notice) const override {
    repair_pio_package(failure_text, board, notice);
  }

  ArtefactMap artefacts(const fs::path& folder, const std::string&) const override {
    return find_build_artefacts(folder);
  }
};

}  // namespace

const BuildBackend& pio_backend() {
  static const PioBackend backend;
  return backend;
}

}  // namespace zav::tools
