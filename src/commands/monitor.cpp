/*
 * Reads a serial port and prints each complete line as it arrives, until a deadline, a read
 * failure or a closed output. Bytes go from the port into a SerialLineSplitter. The loop drains
 * every ready line before reading again, and a read timeout tells the splitter the port went
 * quiet. Whatever the splitter still holds is printed at the end.
 */
#include "commands/monitor.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iostream>

#include "config/config_snapshot.h"
#include "mcp_server/adapters/serial_answers.h"
#include "tools/boards/serial.h"
#include "tools/boards/serial_lines.h"

namespace zav {
using tools::MAX_SERIAL_WINDOW_SECS;
using tools::SERIAL_READ_CHUNK;
namespace {

using Clock = std::chrono::steady_clock;

Status check_timeout(const std::optional<double>& timeout) {
  if (!timeout) return Status::success();
  double secs = *timeout;
  // NaN fails every comparison, so it is tested on its own. A timeout of 0 is allowed and makes
  // the monitor stop at its first loop check.
  if (std::isnan(secs) || secs < 0 || secs > MAX_SERIAL_WINDOW_SECS)
    return Error(fmt::format("--timeout must be a number of seconds from 0 to {}, not {}",
                             static_cast<uint64_t>(MAX_SERIAL_WINDOW_SECS), secs));
  return Status::success();
}

void print_header(std::ostream& err, const std::string& port, uint32_t baud) {
  std::string rule;
  // Sixty box-drawing characters, each several bytes in UTF-8, so the rule is built by appending
  // rather than by repeating one char.
  for (int i = 0; i < 60; ++i) rule += "\u2500";
  err << "zav monitor  \u2014  Ctrl+C to exit\n"
      << "  " << port << "  @  " << baud << " baud\n"
      << rule << "\n";
  err.flush();
}

// False once standard output is gone; the monitor then has nobody to show lines to.
bool print_line(std::ostream& out, const std::string& line) {
  out << line << '\n';
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

CommandOutcome run_serial_monitor_to(const MonitorArgs& args, std::ostream& out, std::ostream& err) {
  if (Status valid = check_timeout(args.timeout); !valid) return valid;
  ConfigSnapshot snapshot = take_config_snapshot();
  auto port = tools::resolve_serial_port(snapshot, args.port);
  if (!port) return mcp::port_error(port.error());
  uint32_t baud = tools::resolve_serial_baud(snapshot, args.baud);
  print_header(err, *port, baud);

  auto opened = tools::open_serial_port(*port, baud);
  if (!opened) return mcp::port_error(opened.error());
  platform::SerialPort& serial = *opened;

  std::optional<Clock::time_point> deadline;
  if (args.timeout)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*args.timeout));

  tools::SerialLineSplitter lines;
  std::optional<Error> failure;
  char chunk[SERIAL_READ_CHUNK];
  for (;;) {
    if (deadline && Clock::now() >= *deadline) break;
    // Lines already split go out before another read, so a chunk holding several lines is emptied
    // first.
    if (auto line = lines.next_line()) {
      // A closed standard output ends the monitor as a success, without printing what is left.
      if (!print_line(out, *line)) return CommandOutcome::success();
      continue;
    }
    platform::SerialRead read = serial.read(chunk, sizeof chunk);
    if (read.kind == platform::SerialRead::Kind::Data) {
      lines.feed(std::string_view(chunk, read.count));
    } else if (read.kind == platform::SerialRead::Kind::TimedOut) {
      // The splitter is told the port went quiet.
      lines.settle();
    } else {
      failure = Error(fmt::format("Reading {} failed: {}", *port, read.error));
      break;
    }
  }
  // What arrived before the end is shown, a last line without its ending too.
  for (const std::string& line : lines.finish())
    if (!print_line(out, line)) break;
  if (failure) return *failure;
  return CommandOutcome::success();
}

CommandOutcome run_serial_monitor(const MonitorArgs& args) { return run_serial_monitor_to(args, std::cout, std::cerr); }

}  // namespace zav
