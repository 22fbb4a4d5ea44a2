/*
 * Drives each build back end's tool install, printing progress in that back end's own wording.
 * install_progress pairs a start message with a per-line printer, so the back end decides when
 * each one prints. ensure_backend_tool only reports and never fails, while run_install_deps either
 * stops or goes on to the next back end.
 */
#include "commands/install_deps.h"

#include <iostream>

#include "commands/backend_words.h"
#include "tools/build/build_backend.h"
#include "tools/run/runner.h"

namespace zav {
namespace {

void print_progress(const std::string& line) { std::cout << line << "\n" << std::flush; }

tools::InstallProgress install_progress(const BackendWords& words) {
  // The lambda keeps a reference to words, so the progress must not outlive the BackendWords it
  // came from.
  return {[&words] { std::cout << words.installing << std::flush; }, print_progress};
}

}  // namespace

void ensure_backend_tool(const tools::BuildBackend& backend) {
  const BackendWords& words = backend_words(backend.kind());
  std::cout << words.ensuring << std::flush;
  auto ensured = backend.ensure_tool(install_progress(words));
  if (!ensured)
    std::cout << words.init_failed(ensured.error());
  else if (!ensured->already_there)
    std::cout << (ensured->verified ? words.installed : words.unverified) << std::flush;
  // A failed ensure is only printed; the toolchain step still runs after it.
  if (!backend.has_toolchain_step()) return;
  std::cout << words.toolchain << std::flush;
  if (auto ready = backend.prepare_toolchain(print_progress); !ready)
    std::cout << "  ⚠  onboarding toolchain incomplete: " << ready.error().message() << "\n";
}

CommandOutcome run_install_deps(const InstallDepsArgs& args) {
  for (const tools::BuildBackend* backend : tools::build_backends()) {
    const BackendWords& words = backend_words(backend->kind());
    std::cout << words.heading;
    auto installed = backend->install_tool(args.force, install_progress(words));
    std::cout << std::flush;
    if (!installed) {
      std::cout << words.failed_detail(installed.error()) << std::flush;
      std::cerr << words.failed(installed.error());
      // Otherwise the next back end still gets its turn, whereas an unverified install always ends
      // the command with 1.
      if (words.failure_ends_command) return CommandOutcome::exit_process(1);
      continue;
    }
    if (!installed->verified) {
      std::cerr << words.verification_failed;
      return CommandOutcome::exit_process(1);
    }
    if (words.shows_version)
      if (auto found = backend->probe_tool(tools::NO_TIME_LIMIT)) std::cout << "  ✓ " << found->version << "\n";
  }
  return CommandOutcome::success();
}

}  // namespace zav
