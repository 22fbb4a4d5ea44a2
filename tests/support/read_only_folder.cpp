/*
 * Runs the program with a folder it cannot write to, made read-only in one of two ways, both
 * through unshare. One binds the folder onto itself read-only in a new user and mount namespace.
 * The other sets mode 0555 and runs in a new user namespace with no user mapped.
 * read_only_folders_unavailable first tries both ways in a temporary folder and reports why
 * neither can be used.
 */
#include "support/read_only_folder.h"

namespace zav::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";
// "$0" is the folder; the rest of the arguments run with it read-only.
constexpr const char* kMountReadOnly =
    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"";

std::vector<std::string> wrapper(ReadOnlyFolder kind, const fs::path& folder) {
  // -r maps the caller to root and -m gives a mount namespace for the bind mount; the folder
  // becomes $0 of the script, and the arguments appended after it become "$@" for exec.
  if (kind == ReadOnlyFolder::mounted_read_only)
    return {kUnshare, "-rm", "/bin/sh", "-c", std::string("PATH=") + kSystemPath + "; " + kMountReadOnly,
            folder.string()};
  // No user mapped: the capabilities of root inside do not reach the folder.
  return {kUnshare, "-U"};
}

}  // namespace

std::optional<std::string> read_only_folders_unavailable() {
  TempDir dir;
  for (auto kind : {ReadOnlyFolder::mounted_read_only, ReadOnlyFolder::not_writable}) {
    std::vector<std::string> argv = wrapper(kind, dir.path());
    // A subshell: a failed redirection of a special built-in would end the shell itself.
    argv.insert(argv.end(), {"/bin/sh", "-c", "! ( : > \"$0/probe\" ) 2>/dev/null", dir.path().string()});
    // The folder gets the same mode the real run will use.
    fs::permissions(dir.path(), kind == ReadOnlyFolder::not_writable ? fs::perms(0555) : fs::perms::owner_all);
    ProcessOptions options;
    options.env = {{"PATH", kSystemPath}};
    ProcessResult probe = run_process(argv, options);
    // Write access is given back so the temporary folder can be removed.
    fs::permissions(dir.path(), fs::perms::owner_all);
    if (probe.status != 0)
      return std::string("no read-only folder can be made here (user namespaces refused?): ") + probe.err;
  }
  return std::nullopt;
}

ProcessResult run_with_read_only_folder(const ZavBench& bench, ReadOnlyFolder kind, const fs::path& folder,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv = wrapper(kind, folder);
  argv.push_back(zav_binary().string());
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  // The folder's mode before the run is restored afterwards, whichever way was used.
  const fs::perms before = fs::status(folder).permissions();
  if (kind == ReadOnlyFolder::not_writable) fs::permissions(folder, fs::perms(0555));
  ProcessResult result = run_process(argv, options);
  fs::permissions(folder, before);
  return result;
}

}  // namespace zav::test
