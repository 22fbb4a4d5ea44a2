/*
 * Builds each bench's private folder tree and runs zav inside it, plus small file helpers for
 * tests. TempDir owns the tree's lifetime; ZavBench derives every folder from its root, creates
 * them and fills the child environment in its constructor, and run hands that environment and the
 * root as working directory to run_process. The binary path is process-wide state, chosen before
 * any bench runs.
 */
#include "support/zav_bench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zav::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to the library's temp path.
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
  std::string pattern = (base / "zav-test-XXXXXX").string();
  // mkdtemp rewrites the X's in place and creates the folder with mode 0700, so pattern becomes
  // the new path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Linked folders are skipped, because permissions follows links and would change modes outside
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // One check after writing catches both a failed open and a failed write; create_directories
  // throws on its own.
  f << content;
  if (!f) throw std::runtime_error("could not write " + path.string());
}

std::string read_file(const fs::path& path) {
  // A missing file gives an empty string, not an error.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_script(const fs::path& path, const std::string& content) {
  write_file(path, content);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Built from this process's real uid.
fs::path ZavBench::tmp() const { return tmp_root() / ("zav-" + std::to_string(::getuid())); }

ZavBench::ZavBench() {
  // Creating tmp() also creates tmp_root above it.
  for (const auto& d : {home(), tmp(), state(), bin()}) fs::create_directories(d);
  // Sets exactly owner rwx, replacing whatever mode create_directories gave.
  fs::permissions(tmp(), fs::perms::owner_all);  // as zav itself would create it
  // Six variables in all; the child gets nothing else unless a test adds it.
  env = {
      {"HOME", home().string()},
      {"TMPDIR", tmp_root().string()},
      {"ZAV_CONFIG_DIR", state().string()},
      {"PATH", bin().string() + ":/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      // The fakes' real Uno builds share one compiled core.
      {"UNO_CORE_CACHE", ZAV_UNO_CORE_CACHE},
  };
}

ProcessResult ZavBench::run(const std::vector<std::string>& args, const std::string& stdin_text,
                            std::chrono::milliseconds timeout) const {
  std::vector<std::string> argv{zav_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = env;
  options.cwd = root();
  options.stdin_text = stdin_text;
  options.timeout = timeout;
  return run_process(argv, options);
}

namespace {
// A function-local static is initialised on first use, so the default path is ready whenever it is
// first asked for.
fs::path& chosen_binary() {
  static fs::path program = ZAV_BINARY_PATH;
  return program;
}
}  // namespace

// Set once, before any bench runs; read without a lock afterwards.
fs::path zav_binary() { return chosen_binary(); }
void use_zav_binary(const fs::path& program) { chosen_binary() = program; }
fs::path fixtures_dir() { return ZAV_FIXTURES_DIR; }

}  // namespace zav::test
