// PlatformIO as a build back end: it builds projects, so every sketch becomes
// a project first; its platform packages are repaired between attempts.
#include "tools/pio_backend.h"

#include "tools/boards.h"
#include "tools/pio.h"
#include "tools/pio_project.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

class PioBackend final : public BuildBackend {
 public:
  BuildBackendKind kind() const override { return BuildBackendKind::platformio; }
  bool tool_installed() const override { return find_pio().has_value(); }
  const char* tool_missing_text() const override { return PIO_NOT_FOUND; }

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
    if (!pio) return ToolError::executable_not_found(PIO_NOT_FOUND);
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
