/*
 * Runs the compile, flash and clean commands against the configured build back end. The compile
 * and flash commands take a configuration snapshot, resolve the board (and, for flash, the port)
 * from the arguments or the stored setup, then hand the work to the back end through a
 * BuildProgress whose callbacks send notices to standard error and, when flashing, the tool's
 * lines indented to standard output. A successful build is recorded as the configuration's last
 * build. Every write goes through write_to, which flushes at once so standard output and standard
 * error lines appear in the order they were written.
 */
#include "commands/flash.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/build_words.h"
#include "platform/files.h"
#include "tools/boards/board_text.h"
#include "tools/build/build.h"
#include "tools/build/c_sdk.h"
#include "tools/build/sketch_files.h"
#include "tools/build/work_folders.h"

namespace zav {
namespace fs = std::filesystem;
using namespace zav::tools;

namespace {

// Writes the raw bytes and flushes straight away, so the BOOT prompt shows before the read blocks
// and lines on the two streams keep their relative order.
void write_to(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
void say(const std::string& line) { write_to(stdout, line + "\n"); }
void warn(const std::string& line) { write_to(stderr, line + "\n"); }

// Records the build as the configuration's last build. A configuration that
// cannot be saved is not worth failing a finished build for.
void record_build(const ArtefactMap& artefacts) {
  // The keys are tried in this order and only the first one present is recorded: an elf beats a
  // merged image, which beats a plain bin, then a hex. Example: artefacts holding only bin and hex
  // record the bin.
  for (const char* key : {"elf", "merged_bin", "bin", "hex"}) {
    auto it = artefacts.find(key);
    if (it == artefacts.end()) continue;
    // Because "elf" is tried first, the kind is "elf" exactly when the elf path is the one
    // recorded.
    std::string kind = artefacts.count("elf") ? "elf" : "bin";
    (void)set_last_build(path_text(it->second), kind, static_cast<int64_t>(unix_time_secs()));
    // At most one artefact is recorded; an empty map records nothing.
    return;
  }
}

// Gives the command the same error text the MCP adapters use for a build failure.
Error tool_error(const ToolError& error) { return Error(mcp::build_error_text(error)); }

// Every step but the upload, including compile_for_upload, is titled "Compile".
const char* step_title(BuildStep step) { return step == BuildStep::upload ? "Upload" : "Compile"; }

// Between the two steps: the compile's tick, the wait for the BOOT button when
// asked for, then the upload's heading.
void announce(BuildStep step, bool manual_reset) {
  // Called by the progress callback at the start of each step; any step other than the upload only
  // prints the compile heading.
  if (step != BuildStep::upload) {
    write_to(stdout, "\n  Compiling…\n");
    return;
  }
  // Reaching the upload step means the compile finished, so its tick is printed here rather than
  // after flash_sketch returns.
  say("  ✓ Compile complete");
  if (manual_reset) {
    // The prompt goes to standard error; whatever line is typed, or end of input, lets the upload
    // go on.
    write_to(stderr, "\n  Hold the BOOT button on your board, then press Enter to start uploading…\n");
    std::string ignored;
    std::getline(std::cin, ignored);
    say("");
  }
  write_to(stdout, "\n  Uploading…\n");
}

}  // namespace

void print_indented_line(const std::string& line) {
  std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty()) return;
  say("    " + std::string(trimmed));
}

// Exits with 1 when the compiler ran and failed, and returns an error when it could not run at
// all.
CommandOutcome run_compile_command(const CompileArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  const BuildBackend& backend = build_backend_for(snapshot.backend);
  // An explicit --board wins over the stored target; an empty result means neither gave one.
  std::string board = args.board ? *args.board : resolve_build_target(snapshot);
  if (board.empty()) return Error("No board — pass --board or run `zav init`");

  BuildProgress progress;
  // Only notices are wired here: the compiler's lines are not streamed and are read from
  // outcome.output afterwards.
  progress.notice = warn;
  auto compiled = compile_sketch(backend, board, std::nullopt, args.file, progress);
  if (!compiled) return tool_error(compiled.error());
  const CompileOutcome& outcome = *compiled;
  // Recording before the output branches means JSON and text modes both store a good build.
  if (outcome.ok) record_build(outcome.artefacts);

  if (args.json) {
    say(dump_printable_json(compile_result_json(outcome), 2));
    // In JSON mode the result is printed whether or not the compile succeeded; only the exit code
    // tells failure.
    return outcome.ok ? CommandOutcome::success() : CommandOutcome::exit_process(1);
  }
  if (!outcome.ok) {
    warn("Compile failed");
    std::vector<std::string> errors = error_lines(outcome.output);
    // When no error lines are picked out, the whole output is shown so a failure never prints
    // nothing but its heading.
    if (errors.empty())
      warn(outcome.output);
    else
      for (const std::string& line : errors) warn(line);
    return CommandOutcome::exit_process(1);
  }
  say("Compile succeeded (" + board + ")");
  auto elf = outcome.artefacts.find("elf");
  if (elf != outcome.artefacts.end()) say("elf:   " + path_text(elf->second));
  // The image line is skipped when it is the same path as the elf, so a back end whose image is
  // the elf prints it once.
  if (auto image = image_artefact(outcome.artefacts);
      image && (elf == outcome.artefacts.end() || *image != elf->second))
    say("image: " + path_text(*image));
  return CommandOutcome::success();
}

CommandOutcome run_flash_command(const FlashArgs& args) {
  // Checked before the configuration is read, so a wrong path is the first error reported.
  if (!platform::path_metadata_readable(args.file)) return Error("Path does not exist: " + path_text(args.file));

  ConfigSnapshot snapshot = take_config_snapshot();
  const BuildBackend& backend = build_backend_for(snapshot.backend);
  FlashTarget target = resolve_flash_target(snapshot, args.board, args.port);
  if (target.board.empty()) return Error("Missing board (use --board or run zav init)");
  // The board text is validated before the missing port is reported.
  if (auto checked = check_board_text(target.board); !checked) return checked.error();
  if (target.port.empty()) return Error("Missing port (use --port or run zav init)");

  auto folder = backend.flash_folder(args.file, [](const std::string& name) {
    say("  Copying " + name + " → temp sketch dir (multi-file sketches need a directory)");
  });
  if (!folder) return tool_error(folder.error());

  // The heading names the prepared folder, or nothing when it has no final name.
  say("  " + to_utf8_lossy(final_name(*folder).value_or("")) + "  →  " + target.board + " on " + target.port);
  if (auto installed = check_backend_tool(backend); !installed) return tool_error(installed.error());
  // A stale C SDK only warns; the flash goes on.
  if (auto warning = mcp::stale_c_sdk_warning()) warn("  warning: " + *warning);

  // Starts at the compile step so a failure before any started callback is titled "Compile".
  BuildStep current = BuildStep::compile_for_upload;
  BuildProgress progress;
  progress.line = print_indented_line;
  progress.notice = warn;
  // Captures current by reference so the error path after flash_sketch knows which step was
  // running.
  progress.started = [&](BuildStep step) {
    current = step;
    announce(step, args.manual_reset);
  };
  auto report = flash_sketch(backend, {*folder, target.board, target.port}, RunMode::streamed, progress);
  if (!report) {
    // A step that could not even start counts as one that failed with -1.
    print_indented_line("ERROR: " + mcp::build_error_text(report.error()));
    return Error(std::string(step_title(current)) + " failed (exit -1)");
  }
  // The compile's exit code is checked first; the upload result is only read once the compile
  // exited 0.
  if (report->compile.code != 0) return Error("Compile failed (exit " + std::to_string(report->compile.code) + ")");
  if (report->upload->code != 0) return Error("Upload failed (exit " + std::to_string(report->upload->code) + ")");
  say("  ✓ Upload complete");

  // The artefacts recorded are the back end's for the flashed folder and board.
  record_build(backend.artefacts(*folder, target.board));
  return CommandOutcome::success();
}

CommandOutcome run_clean_command() {
  std::vector<fs::path> removed = remove_temp_work_folders();
  for (const fs::path& folder : removed) say("Removed " + path_text(folder));
  // An empty list of removed folders prints a single message instead of nothing.
  if (removed.empty()) say("Nothing to clean.");
  return CommandOutcome::success();
}

}  // namespace zav
