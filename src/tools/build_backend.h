#pragma once
// A build back end (PlatformIO or arduino-cli) behind one interface, chosen
// once per command or tool call from its configuration snapshot. Each back end
// knows how a sketch becomes a folder it builds, the argument lists of its
// steps, what to do after a passing failure and where its firmware lands.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_snapshot.h"
#include "tools/artefact_map.h"
#include "tools/runner.h"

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

class BuildBackend {
 public:
  virtual ~BuildBackend() = default;

  virtual BuildBackendKind kind() const = 0;
  // The back end's tool is installed now.
  virtual bool tool_installed() const = 0;
  // What to say when it is not.
  virtual const char* tool_missing_text() const = 0;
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

}  // namespace zav::tools
