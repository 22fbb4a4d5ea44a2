#include "platform/user_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace zav::platform {
namespace fs = std::filesystem;
namespace {

// The managed line: PATH, its separator only when PATH is not empty (an empty
// entry would put the working directory on the search path), then the folders
// as one single-quoted word so that nothing in them is expanded by the shell.
constexpr std::string_view kLinePrefix = "export PATH=\"${PATH:+$PATH:}\"";
constexpr std::string_view kLineMark = "  # user PATH, managed by zav";

std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

// Reads a word made of single-quoted parts and \' escapes; none when malformed.
std::optional<std::string> shell_unquote(std::string_view word) {
  std::string value;
  size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      size_t close = word.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value.append(word.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (word.substr(i, 2) == "\\'") {
      value += '\'';
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool is_managed_line(std::string_view line) {
  return line.starts_with(kLinePrefix) && line.ends_with(kLineMark);
}

std::optional<std::string> managed_value(std::string_view line) {
  line.remove_prefix(kLinePrefix.size());
  line.remove_suffix(kLineMark.size());
  return shell_unquote(line);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file's text; "" when it does not exist; none when it cannot be read.
std::optional<std::string> read_store(const fs::path& store) {
  std::error_code ec;
  if (!fs::exists(store, ec) && !ec) return std::string();
  auto text = read_file(store);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::optional<fs::path> user_path_store() {
  auto home = profile_dir();
  if (!home) return std::nullopt;
  return *home / ".profile";
}

std::optional<std::string> read_user_path(const fs::path& store) {
  auto text = read_store(store);
  if (!text) return std::nullopt;
  for (const auto& line : split_lines(*text))
    if (is_managed_line(line)) return managed_value(line).value_or("");
  return std::string();
}

Status write_user_path(const fs::path& store, const std::string& value) {
  if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos)
    return Error("a PATH entry holds a line break");
  auto text = read_store(store);
  if (!text) return Error("could not read " + store.string());

  std::string line = std::string(kLinePrefix) + shell_quote(value) + std::string(kLineMark);
  std::string updated;
  bool replaced = false;
  for (const auto& old : split_lines(*text)) {
    if (is_managed_line(old)) {
      if (replaced) continue;  // a duplicate left by hand: keep one line
      updated += line + "\n";
      replaced = true;
    } else {
      updated += old + "\n";
    }
  }
  if (!replaced) updated += line + "\n";

  // A profile that is a link (dotfile managers) is written where it leads, with its mode kept.
  std::error_code ec;
  fs::path target = store;
  if (fs::is_symlink(fs::symlink_status(store, ec))) {
    target = fs::canonical(store, ec);
    if (ec) return Error(ec.message());
  }
  struct stat st {};
  bool had_mode = ::stat(target.c_str(), &st) == 0;
  if (auto s = write_file_atomically(target, updated); !s) return s;
  ::chmod(target.c_str(), had_mode ? (st.st_mode & 07777) : 0644);
  return Status::success();
}

}  // namespace zav::platform
