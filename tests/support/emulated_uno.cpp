/*
 * Builds an Uno sketch with the shared shell recipe and runs it in qemu-system-avr, with the
 * serial line on a TCP server. socat then connects to that port and makes a pseudo-terminal link
 * that serves as the board's port. QEMU must report that it is waiting for a connection before
 * socat starts. The destructor stops the bridge first and then the emulator, each with its process
 * group.
 */
#include "support/emulated_uno.h"

#include <stdexcept>
#include <thread>

#include "support/process_runner.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path build_uno_sketch(const fs::path& sketch, const fs::path& out_dir) {
  ProcessOptions options;
  // ZAV_UNO_CORE_CACHE is a macro fixed when the tests are built, and it reaches the script as
  // UNO_CORE_CACHE.
  options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"UNO_CORE_CACHE", ZAV_UNO_CORE_CACHE}};
  options.timeout = 120s;
  ProcessResult r = run_process({(fixtures_dir() / "avr" / "build_uno_sketch.sh").string(), sketch.string(),
                                 out_dir.string()},
                                options);
  if (r.status != 0) throw std::runtime_error("sketch build failed:\n" + r.out + r.err);
  // The ELF is named after the sketch's stem; for example, blink.ino gives out_dir/blink.elf.
  return out_dir / (sketch.stem().string() + ".elf");
}

EmulatedUno::EmulatedUno(const fs::path& elf, const fs::path& work_dir) {
  // The port is chosen free just before QEMU binds it; another program may
  // take it in between, so try a few.
  int tcp_port = 0;
  // Up to five ports are tried; an attempt that fails destroys its BackgroundProcess at the end of
  // the loop body, which stops that QEMU.
  for (int attempt = 0; attempt < 5 && !qemu_; ++attempt) {
    tcp_port = free_loopback_port();
    auto qemu = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"qemu-system-avr", "-machine", "uno", "-bios", elf.string(), "-display", "none",
                                 "-monitor", "none", "-serial",
                                 "tcp:127.0.0.1:" + std::to_string(tcp_port) + ",server=on,wait=on"},
        work_dir / "qemu.log");
    // wait=on makes QEMU hold the machine until a client connects, so the log line shows the port
    // is bound and no early serial output is lost.
    if (qemu->wait_for_log("waiting for connection", 20s)) qemu_ = std::move(qemu);
  }
  if (!qemu_) throw std::runtime_error("qemu-system-avr did not start");

  port_ = work_dir / "ttyEMU0";
  bridge_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + port_.string(),
                               "tcp:127.0.0.1:" + std::to_string(tcp_port)},
      work_dir / "socat.log");
  // Up to 500 looks 10 ms apart, about five seconds, for socat to create the link.
  for (int i = 0; i < 500 && !fs::exists(port_); ++i) std::this_thread::sleep_for(10ms);
  if (!fs::exists(port_)) throw std::runtime_error("socat did not create " + port_.string() + ": " + bridge_->log_text());
}

EmulatedUno::~EmulatedUno() {
  bridge_.reset();
  qemu_.reset();
}

}  // namespace zav::test
