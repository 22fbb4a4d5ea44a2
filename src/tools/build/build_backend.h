#pragma once
// A build back end (PlatformIO or arduino-cli) behind one interface, chosen
// once per command or tool call from its configuration snapshot. Each back end
// knows how a sketch becomes a folder it builds, the argument lists of its
// steps, what to do after a passing failure and where its firmware lands.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_snapshot.h"
#include "tools/build/artefact_map.h"
#include "tools/boards/boards.h"
#include "tools/run/progress.h"
#include "tools/run/runner.h"

namespace zav::tools {

// The steps of a build: a compile for the compile report (into the build
// folder), a compile before an upload (into the output folder), an upload.
enum class BuildStep { compile, compile_for_upload, upload };

// How a caller wants the steps run: captured under time-limits (an answer
// text), or streamed line by line without a limit (a user watching).
enum class RunMode { captured, streamed };

// What a step works on. `port` is empty for compiles (and for PlatformIO
// uploads that find the port themselves).
struct BuildTarget {
  std::filesystem::path folder;
  std::string board;
  std::string port;
};

// Hears the name of a sketch file that is copied into a folder of its own first.
using CopySink = std::function<void(const std::string& file_name)>;

// A back end's tool as a probe found it: its version text and, for tools
// found by path, where it is (empty when that is unknown).
struct FoundTool {
  std::string version;
  std::optional<std::string> location;
};

// An install step that went through; `verified` is false when the installed
// tool did not answer afterwards.
struct ToolInstall {
  bool already_there = false;
  bool verified = true;
};

// Where an install step reports: `installing` just before it installs
// (nothing was found), `line` for the installer's own progress lines.
struct InstallProgress {
  std::function<void()> installing;
  ProgressSink line;
};

class BuildBackend {
 public:
  virtual ~BuildBackend() = default;

  virtual BuildBackendKind kind() const = 0;
  // Its name as the configuration and the reports write it.
  virtual std::string_view name() const = 0;
  // The back end's tool is installed now; `probe_limit_secs` bounds any run
  // that finding it takes.
  virtual bool tool_installed(uint64_t probe_limit_secs = NO_TIME_LIMIT) const = 0;
  // The tool's version, or nothing when it is missing or does not answer.
  virtual std::optional<FoundTool> probe_tool(uint64_t time_limit_secs) const = 0;
  // Makes sure the tool is there, keeping one that is found; the error is
  // why the install failed (not_found: what the installer needs is missing).
  virtual Result<ToolInstall> ensure_tool(const InstallProgress& progress) const = 0;
  // Installs the tool into its own place; with `force` false one that is
  // already there may be kept.
  virtual Result<ToolInstall> install_tool(bool force, const InstallProgress& progress) const = 0;
  // Prepares what the tool builds with beyond the tool itself (cores,
  // libraries); false when the back end has no such step.
  virtual bool has_toolchain_step() const = 0;
  virtual Status prepare_toolchain(const ProgressSink& progress) const = 0;
  // The tool brings its own esptool.
  virtual bool bundles_esptool() const = 0;
  // The board setting to store for a detected board, when the back end keeps one.
  virtual std::optional<std::string> board_setting(const DetectedBoard& board) const = 0;
  // The board to build for when the caller names none; empty when none is configured.
  virtual std::string default_board(const Config& config) const = 0;
  // The folder to build from source text and/or a sketch path.
  virtual ToolResult<std::filesystem::path> resolve_sketch(const std::optional<std::string>& code,
                                                           const std::optional<std::filesystem::path>& sketch) const = 0;
  // The folder the flash command builds from the file or folder it was given.
  virtual ToolResult<std::filesystem::path> flash_folder(const std::filesystem::path& file,
                                                         const CopySink& on_copy) const = 0;
  // One attempt of `step` prepared: its files written, its argument list given back.
  virtual ToolResult<std::vector<std::string>> prepare(BuildStep step, RunMode mode,
                                                       const BuildTarget& target) const = 0;
  // Runs between a passing failure of a step and the pause before its next attempt.
  virtual void after_transient_failure(const std::string& failure_text, const std::string& board,
                                       const NoticeSink& notice) const = 0;
  // The firmware files of a finished build of `folder` for `board`; never fails.
  virtual ArtefactMap artefacts(const std::filesystem::path& folder, const std::string& board) const = 0;
};

// The back end of `kind`; the back ends hold no state, so one of each serves every call.
const BuildBackend& build_backend_for(BuildBackendKind kind);
// Every back end, the default first.
const std::vector<const BuildBackend*>& build_backends();

}  // namespace zav::tools
