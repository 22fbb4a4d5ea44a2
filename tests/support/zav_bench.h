#pragma once
// A private sandbox for running the real `zav` binary: its own HOME, TMPDIR,
// state folder (ZAV_CONFIG_DIR) and a bin folder put first on PATH for fake tools.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace zav::test {

// A fresh folder under the user's private temp area, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// Writes an executable script (mode 0755).
void write_script(const std::filesystem::path& path, const std::string& content);

class ZavBench {
 public:
  ZavBench();

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  // TMPDIR of the child; zav works in its private folder inside it.
  std::filesystem::path tmp_root() const { return dir_.path() / "tmp"; }
  // zav's private work folder: "zav-<uid>" under TMPDIR.
  std::filesystem::path tmp() const;
  std::filesystem::path state() const { return dir_.path() / "state"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path config_file() const { return state() / "config.json"; }

  // The child's whole environment; tests may change it before running.
  std::map<std::string, std::string> env;

  ProcessResult run(const std::vector<std::string>& args, const std::string& stdin_text = "",
                    std::chrono::milliseconds timeout = kChildRunLimit) const;

 private:
  TempDir dir_;
};

// The program the benches run: the build beside the tests, unless a tool that
// compares two builds has pointed them at another one.
std::filesystem::path zav_binary();
void use_zav_binary(const std::filesystem::path& program);
std::filesystem::path fixtures_dir();

}  // namespace zav::test
