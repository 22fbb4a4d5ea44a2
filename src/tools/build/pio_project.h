#pragma once
// PlatformIO builds projects, not sketches: this turns source text, a sketch
// file or a sketch folder into a project under the generated area `zav_pio`
// (or takes a folder that already is a PlatformIO project as it stands), and
// writes the project's platformio.ini.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/run/runner.h"

namespace zav::tools {

// The build environment of a generated project: [env:zav], "-e zav" and the
// build folder .pio/build/zav.
inline constexpr const char* PIO_ENV_NAME = "zav";

struct PioLibrary {
  std::string_view needle;      // a library is needed when its name occurs in the sources
  std::string_view identifier;  // what lib_deps names
};
inline constexpr std::array<PioLibrary, 1> PIO_LIBRARY_TABLE{{
    {"PubSubClient", "knolleary/PubSubClient"},
}};

// Project folder from source text and/or a sketch path (file or folder).
ToolResult<std::filesystem::path> generate_pio_project(const std::optional<std::string>& code,
                                                       const std::optional<std::filesystem::path>& sketch);

// Writes platformio.ini for `board` (a generated project always; a user's
// folder only when it has none). Gives the file's path.
ToolResult<std::filesystem::path> write_platformio_ini(const std::filesystem::path& folder, const std::string& board);

// The exact platformio.ini text for `board` and the project's source text.
std::string platformio_ini_text(const std::string& board, const std::string& sources);

// The generated area: `zav_pio` in the private temporary folder.
Result<std::filesystem::path> generated_pio_area();
// True when `folder` lies inside the generated area (the area itself counts).
bool is_generated_pio_project(const std::filesystem::path& folder);

// The text of the source files directly in `folder`/src, in path order, joined
// by line feeds; files that are not UTF-8 text are left out.
std::string collect_project_sources(const std::filesystem::path& folder);

// `text` with "#include <Arduino.h>" in front unless it mentions Arduino.h.
std::string ensure_arduino_include(const std::string& text);

bool has_source_extension(const std::filesystem::path& file);
bool is_cpp_source_file(std::string_view file_name);

}  // namespace zav::tools
