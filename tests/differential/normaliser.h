#pragma once
// What differs between two runs of the same program, replaced by placeholders
// so that two transcripts differ only where the programs do: the sandbox
// folders, the loopback ports the system handed out, session ids, process ids,
// clock readings and the stand-in's random token tails. Everything else, the
// texts, exit codes, key order and file modes, is left as it came.

#include <string>
#include <utility>
#include <vector>

namespace zav::difftest {

class Normaliser {
 public:
  // Every occurrence of `from` becomes `to` (longer texts are replaced first,
  // so a folder inside another keeps its own name). An empty `from` is ignored.
  void literal(const std::string& from, const std::string& to);
  // A loopback port this run chose: written as "<PORT:name>" wherever it
  // follows 127.0.0.1 or localhost (plain, URL-encoded or as "… port N") or
  // the option --port.
  void port(int port, const std::string& name);

  std::string apply(const std::string& text) const;

 private:
  std::vector<std::pair<std::string, std::string>> literals_;
};

// The rules that need no registration: ports from the system's ephemeral range,
// HTTP dates, wall-clock readings, Unix times under "…_at" keys, the stand-in
// platform's random token tails, temporary folders named by a process id.
std::string normalise_common(std::string text);

}  // namespace zav::difftest
