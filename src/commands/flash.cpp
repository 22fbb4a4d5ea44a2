#include "commands/flash.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "config/config.h"
#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "tools/board_text.h"
#include "tools/c_sdk.h"
#include "tools/build.h"
#include "tools/build_steps.h"
#include "tools/pio.h"
#include "tools/sketch_files.h"
#include "tools/work_folders.h"

namespace zav {
namespace fs = std::filesystem;
using namespace zav::tools;

namespace {

void write_to(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
void say(const std::string& line) { write_to(stdout, line + "\n"); }
void warn(const std::string& line) { write_to(stderr, line + "\n"); }

// Records the build as the configuration's last build. A configuration that
// cannot be saved is not worth failing a finished build for.
void record_build(const ArtifactMap& artifacts) {
  for (const char* key : {"elf", "merged_bin", "bin", "hex"}) {
    auto it = artifacts.find(key);
    if (it == artifacts.end()) continue;
    std::string kind = artifacts.count("elf") ? "elf" : "bin";
    (void)set_last_build(path_text(it->second), kind, static_cast<int64_t>(unix_time_secs()));
    return;
  }
}

Error tool_error(const ToolError& error) { return Error(error.to_string()); }

// The arduino-cli sketch folder for FILE, as the flash command accepts it.
Result<fs::path> arduino_sketch_folder(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) {
    fs::directory_iterator it(file, ec);
    if (ec) return Error(platform::os_error_text(ec.value()));
    bool has_ino = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (has_ino_extension(*it)) has_ino = true;
    }
    if (!has_ino) return Error("No .ino file found in " + path_text(file));
    return file;
  }
  std::string name = path_text(file.filename());
  if (file.extension() != ".ino") return Error("Expected a .ino file or sketch directory, got: " + name);
  if (final_name(file.parent_path()) == file.stem().string()) return file.parent_path();
  say("  Copying " + name + " → temp sketch dir (multi-file sketches need a directory)");
  auto text = read_text_file(file);
  if (auto* error = std::get_if<ToolError>(&text)) return Error(error->detail());
  auto folder = write_temp_sketch(std::get<std::string>(text));
  if (auto* error = std::get_if<ToolError>(&folder)) return tool_error(*error);
  return std::get<fs::path>(folder);
}

}  // namespace

void print_indented_line(const std::string& line) {
  std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty()) return;
  say("    " + std::string(trimmed));
}

bool has_ino_extension(const fs::directory_entry& entry) { return entry.path().extension() == ".ino"; }

CommandOutcome run_compile_command(const CompileArgs& args) {
  std::string board = args.board ? *args.board : resolve_build_target();
  if (board.empty()) return Error("No board — pass --board or run `zav init`");

  auto compiled = compile_sketch(board, std::nullopt, args.file);
  if (auto* error = std::get_if<ToolError>(&compiled)) return tool_error(*error);
  const CompileOutcome& outcome = std::get<CompileOutcome>(compiled);
  if (outcome.ok) record_build(outcome.artifacts);

  if (args.json) {
    say(dump_json(compile_result_json(outcome), 2));
    return outcome.ok ? CommandOutcome::success() : CommandOutcome::exit_process(1);
  }
  if (!outcome.ok) {
    warn("Compile failed");
    std::vector<std::string> errors = error_lines(outcome.output);
    if (errors.empty())
      warn(outcome.output);
    else
      for (const std::string& line : errors) warn(line);
    return CommandOutcome::exit_process(1);
  }
  say("Compile succeeded (" + board + ")");
  auto elf = outcome.artifacts.find("elf");
  if (elf != outcome.artifacts.end()) say("elf:   " + path_text(elf->second));
  if (auto image = image_artifact(outcome.artifacts);
      image && (elf == outcome.artifacts.end() || *image != elf->second))
    say("image: " + path_text(*image));
  return CommandOutcome::success();
}

CommandOutcome run_flash_command(const FlashArgs& args) {
  if (!platform::path_metadata_readable(args.file)) return Error("Path does not exist: " + path_text(args.file));

  auto device = load_default_device();
  DeviceConfig defaults = device ? *device : DeviceConfig{};

  std::string board = args.board ? *args.board : resolve_build_target();
  if (board.empty()) return Error("Missing board (use --board or run zav init)");
  if (auto refusal = check_board_text(board)) return Error(*refusal);

  std::string port = args.port ? *args.port : defaults.port.value_or("");
  if (port.empty()) return Error("Missing port (use --port or run zav init)");

  fs::path sketch;
  if (build_backend() == "platformio") {
    auto project = resolve_sketch_path(std::nullopt, args.file);
    if (auto* error = std::get_if<ToolError>(&project)) return tool_error(*error);
    sketch = std::get<fs::path>(project);
  } else {
    auto folder = arduino_sketch_folder(args.file);
    if (!folder) return std::move(folder).error();
    sketch = *folder;
  }

  say("  " + to_utf8_lossy(final_name(sketch).value_or("")) + "  →  " + board + " on " + port);
  if (auto missing = check_backend_tool()) return tool_error(*missing);
  if (auto warning = stale_c_sdk_warning()) warn("  warning: " + *warning);

  write_to(stdout, "\n  Compiling…\n");
  TransientHook hook = repair_pio_if_platformio(board);
  int32_t compiled = compile_with_progress(sketch, board, print_indented_line, COMPILE_RETRY_PAUSES, hook);
  if (compiled != 0) return Error("Compile failed (exit " + std::to_string(compiled) + ")");
  say("  ✓ Compile complete");

  if (args.manual_reset) {
    write_to(stderr, "\n  Hold the BOOT button on your board, then press Enter to start uploading…\n");
    std::string ignored;
    std::getline(std::cin, ignored);
    say("");
  }

  write_to(stdout, "\n  Uploading…\n");
  int32_t uploaded = upload_with_progress(sketch, board, port, print_indented_line, UPLOAD_RETRY_PAUSES, hook);
  if (uploaded != 0) return Error("Upload failed (exit " + std::to_string(uploaded) + ")");
  say("  ✓ Upload complete");

  record_build(collect_build_artifacts(sketch, board));
  return CommandOutcome::success();
}

CommandOutcome run_clean_command() {
  std::vector<fs::path> removed;
  for (const char* name : {kSketchFolderName, kPioAreaName}) {
    auto folder = temp_work_folder(name);
    if (!folder) continue;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*folder, ec))) continue;
    fs::remove_all(*folder, ec);
    if (!ec) removed.push_back(*folder);
  }
  for (const fs::path& folder : removed) say("Removed " + path_text(folder));
  if (removed.empty()) say("Nothing to clean.");
  return CommandOutcome::success();
}

}  // namespace zav
