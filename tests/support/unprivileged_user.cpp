/*
 * Runs the real zav as the unprivileged user. A probe says whether a child can be switched to that
 * user here, a hand-over gives the bench's folders to that user, and the runner starts a copy of
 * zav from the bench's root with the bench's environment.
 */
#include "support/unprivileged_user.h"

#include <unistd.h>

#include <stdexcept>

namespace zav::test {

namespace fs = std::filesystem;

namespace {

// lchown changes the owner of a symlink itself and leaves its target alone; any failure throws
// with the path.
void hand(const fs::path& path) {
  if (::lchown(path.c_str(), kUnprivilegedUser.uid, kUnprivilegedUser.gid) != 0)
    throw std::runtime_error("could not hand " + path.string() + " to the unprivileged user");
}

}  // namespace

std::optional<std::string> unprivileged_user_unavailable() {
  // Only root may switch a child's uid, so any other effective uid is reported before anything is
  // started.
  if (::geteuid() != 0)
    return "runs as uid " + std::to_string(::geteuid()) + ", not root: no child can be switched to another user";
  ProcessOptions options;
  options.user = kUnprivilegedUser;
  // Probes by really starting /bin/true as the user; only the kUserSwitchRefused status counts as
  // a refusal, and any other result reports the user as available.
  if (run_process({"/bin/true"}, options).status == kUserSwitchRefused)
    return "the system refuses to switch a child to uid " + std::to_string(kUnprivilegedUser.uid);
  return std::nullopt;
}

void hand_to_unprivileged_user(const ZavBench& bench) {
  // Execute for others lets the user walk through the root, which stays root's, into the folders
  // it is handed.
  fs::permissions(bench.root(), fs::perms::others_exec, fs::perm_options::add);
  for (const fs::path& folder : {bench.home(), bench.tmp_root(), bench.state(), bench.bin()}) {
    hand(folder);
    // The iterator does not follow symlinks by default, so links are handed themselves and folders
    // they point to are not walked.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) hand(entry.path());
  }
}

ProcessResult run_as_unprivileged_user(const ZavBench& bench, const std::vector<std::string>& args) {
  // The same program: a link where the file system allows one, else a copy.
  const fs::path program = bench.root() / "zav";
  // Made once per bench; later calls reuse the file already at that name.
  if (!fs::exists(program)) {
    std::error_code linked;
    fs::create_hard_link(zav_binary(), program, linked);
    // Linking can fail, for example across file systems; the copy then throws if it fails too.
    if (linked) fs::copy_file(zav_binary(), program);
  }
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  options.user = kUnprivilegedUser;
  return run_process(argv, options);
}

}  // namespace zav::test
