// arduino-cli as a build back end: it builds sketch folders whose main file
// bears the folder's name, into a build folder inside the sketch folder.
#include "tools/build/arduino_backend.h"

#include "base/utf8.h"
#include "platform/files.h"
#include "tools/build/arduino_cli.h"
#include "tools/build/arduino_cli_install.h"
#include "tools/build/arduino_cli_locate.h"
#include "tools/build/arduino_toolchain.h"
#include "tools/build/sketch_files.h"
#include "tools/build/temp_sketch.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// A folder holds a sketch when one of its entries ends in exactly ".ino".
ToolResult<bool> holds_ino_file(const fs::path& folder) {
  // A folder that cannot be opened is reported with the system's text for the error code.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return ToolError::message(platform::os_error_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through the listing ends the search and reads as "no .ino found", not as a
    // failure.
    if (ec) break;
    if (it->path().extension() == ".ino") return true;
  }
  return false;
}

// A .ino file whose folder bears its name is built where it is; names that
// are not UTF-8 compare as empty.
bool folder_bears_its_name(const fs::path& file) {
  std::string stem = file.stem().string();
  if (!is_valid_utf8(stem)) stem.clear();
  std::string holder = final_name(file.parent_path()).value_or("");
  if (!is_valid_utf8(holder)) holder.clear();
  return stem == holder;
}

class ArduinoBackend final : public BuildBackend {
 public:
  BuildBackendKind kind() const override { return BuildBackendKind::arduino; }
  std::string_view name() const override { return "arduino"; }
  // The time limit is ignored here: the check only locates the executable and never runs it.
  bool tool_installed(uint64_t) const override { return find_arduino_cli().has_value(); }

  std::optional<FoundTool> probe_tool(uint64_t time_limit_secs) const override {
    auto version = probe_arduino_cli_version(time_limit_secs);
    if (!version) return std::nullopt;
    auto path = find_arduino_cli();
    // The version probe succeeded, so a path that cannot then be found is reported as empty text
    // rather than as no tool.
    return FoundTool{*version, path ? path->string() : ""};
  }

  Result<ToolInstall> ensure_tool(const InstallProgress& progress) const override {
    // An installed tool returns both fields true without calling progress.installing. Otherwise
    // the caller is notified and an unforced install follows.
    if (tool_installed(NO_TIME_LIMIT)) return ToolInstall{true, true};
    if (progress.installing) progress.installing();
    return install_tool(false, progress);
  }

  Result<ToolInstall> install_tool(bool force, const InstallProgress& progress) const override {
    auto installed = install_arduino_cli(force, progress.line);
    if (!installed) return std::move(installed).error();
    // A failed install's error is passed through unchanged; a success reports the version of the
    // executable it installed.
    return ToolInstall{false, arduino_cli_version(*installed)};
  }

  bool has_toolchain_step() const override { return true; }
  Status prepare_toolchain(const ProgressSink& progress) const override { return setup_arduino_toolchain(progress); }
  bool bundles_esptool() const override { return false; }
  std::optional<std::string> board_setting(const DetectedBoard&) const override { return std::nullopt; }

  std::string default_board(const Config& config) const override {
    return config.default_device.fqbn.value_or("");
  }

  ToolResult<fs::path> resolve_sketch(const std::optional<std::string>& code,
                                      const std::optional<fs::path>& sketch) const override {
    if (sketch) {
      std::error_code ec;
      // Unlike flash_folder, a directory is accepted here without looking for a .ino inside it.
      if (fs::is_directory(*sketch, ec)) return *sketch;
      if (fs::exists(*sketch, ec) && sketch->extension() == ".ino") {
        if (folder_bears_its_name(*sketch)) return sketch->parent_path();
        return copy_to_temp_sketch(*sketch);
      }
      return ToolError::message("Not a sketch file or directory: " + path_text(*sketch));
    }
    if (code) return write_temp_sketch(*code);
    return ToolError::message("provide either code or a .ino file / sketch folder");
  }

  ToolResult<fs::path> flash_folder(const fs::path& file, const CopySink& on_copy) const override {
    std::error_code ec;
    // For flashing, a directory must actually hold a .ino file; a listing failure and an empty
    // folder are separate errors.
    if (fs::is_directory(file, ec)) {
      auto has_ino = holds_ino_file(file);
      if (!has_ino) return std::move(has_ino).error();
      if (!*has_ino) return ToolError::message("No .ino file found in " + path_text(file));
      return file;
    }
    std::string name = path_text(file.filename());
    if (file.extension() != ".ino")
      return ToolError::message("Expected a .ino file or sketch directory, got: " + name);
    // Unlike resolve_sketch, the names here are compared without the UTF-8 check, and a parent
    // with no final name never matches.
    if (final_name(file.parent_path()) == file.stem().string()) return file.parent_path();
    // The callback hears of the copy before the read, so it is told even when the read then fails.
    if (on_copy) on_copy(name);
    auto text = read_text_file(file);
    // The read failure's own text, without the "IO error: " heading.
    if (!text) return ToolError::message(text.error().detail());
    return write_temp_sketch(*text);
  }

  ToolResult<std::vector<std::string>> prepare(BuildStep step, RunMode mode,
                                               const BuildTarget& target) const override {
    auto exe = find_arduino_cli();
    if (!exe) return ToolError::build_tool_missing(kind(), MissingToolFound::at_step);
    std::string cli = arduino_cli_text(*exe);
    fs::path build = arduino_build_dir(target.folder, target.board);
    // An upload needs no build folder of its own; the streamed form also passes the build folder
    // to arduino-cli.
    if (step == BuildStep::upload) {
      // The build folder is not created: uploading from a missing one is arduino-cli's failure to report.
      if (mode == RunMode::streamed)
        return arduino_streamed_upload_args(cli, target.board, target.port, build, target.folder);
      return arduino_upload_args(cli, target.board, target.port, target.folder);
    }
    std::error_code ec;
    // Both compile forms need the build folder, so it is created before their arguments; a failure
    // returns an io error and no arguments.
    fs::create_directories(build, ec);
    if (ec) return io_error(ec);
    if (step == BuildStep::compile) return arduino_compile_args(cli, target.board, build, target.folder);
    return arduino_compile_to_output_args(cli, target.board, build, target.folder);
  }

  // This back end does nothing after a transient failure before the next attempt.
  void after_transient_failure(const std::string&, const std::string&, const NoticeSink&) const override {}

  // The files named after the sketch folder, else whatever the build folder holds.
  ArtefactMap artefacts(const fs::path& folder, const std::string& board) const override {
    std::string name = to_utf8_lossy(final_name(folder).value_or(""));
    std::vector<ArtefactFile> files;
    for (const auto& [kind, suffix] : {std::pair{"elf", ".ino.elf"},
                                       {"merged_bin", ".ino.merged.bin"},
                                       {"bin", ".ino.bin"},
                                       {"hex", ".ino.hex"},
                                       {"partitions_bin", ".ino.partitions.bin"},
                                       {"bootloader_bin", ".ino.bootloader.bin"}})
      files.push_back({kind, name + suffix});
    return collect_artefacts(arduino_build_dir(folder, board), files, folder);
  }
};

}  // namespace

const BuildBackend& arduino_backend() {
  // The single instance is a function-local static, built once on first call; C++ makes that
  // initialization thread-safe.
  static const ArduinoBackend backend;
  return backend;
}

}  // namespace zav::tools
