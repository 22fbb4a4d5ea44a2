/*
 * Turns a serial-port listing into recognised boards and maps between a board's names.
 * identify_usb_boards keeps only USB ports and looks up each vendor/product pair in the built-in
 * KNOWN_BOARDS table first, then in the PlatformIO index, skipping ports that neither knows.
 * detect_usb_boards feeds it the system listing and the process-wide index, and find_board_on_port
 * narrows that result to one port. The FQBN and platform lookups are linear scans of the constant
 * tables.
 */
#include "tools/boards/boards.h"

#include <cstdio>

namespace zav::tools {
namespace {

// "%04x" gives four lowercase hex digits, zero-padded: 0x2341 -> "2341", 0x43 -> "0043". A
// uint16_t never needs more than four, so five chars hold it with the terminator.
std::string hex4(uint16_t id) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

}  // namespace

// The first row matching both ids wins; the pointer refers into the constant table and stays valid
// for the whole program.
const KnownBoard* find_known_board(uint16_t vid, uint16_t pid) {
  for (const KnownBoard& row : KNOWN_BOARDS)
    if (row.vid == vid && row.pid == pid) return &row;
  return nullptr;
}

std::vector<DetectedBoard> identify_usb_boards(const std::vector<platform::SerialPortInfo>& ports,
                                               const BoardHwidsIndex& index) {
  std::vector<DetectedBoard> boards;
  for (const auto& port : ports) {
    if (port.kind != platform::SerialPortKind::Usb) continue;
    DetectedBoard board;
    // The table is checked before the index, so 0x2341/0x0043 gets FQBN "arduino:avr:uno" whatever
    // the index says. An index hit leaves fqbn empty because Hit carries no FQBN.
    if (const KnownBoard* row = find_known_board(port.vendor_id, port.product_id)) {
      board.name = row->name;
      board.fqbn = row->fqbn;
      board.pio_board = std::string(row->pio_board);
    } else if (auto hit = index.find(UsbIdPair{port.vendor_id, port.product_id}); hit != index.end()) {
      board.name = hit->second.name;
      board.pio_board = hit->second.board;
    } else {
      continue;
    }
    board.port = port.name;
    board.vendor_id = hex4(port.vendor_id);
    board.product_id = hex4(port.product_id);
    boards.push_back(std::move(board));
  }
  return boards;
}

std::vector<DetectedBoard> detect_usb_boards() {
  auto ports = platform::list_serial_ports();
  // A failed listing gives an empty list, not an error.
  if (!ports) return {};
  return identify_usb_boards(*ports, board_hwids_index());
}

std::optional<DetectedBoard> pick_board_on_port(const std::vector<DetectedBoard>& boards,
                                                const std::optional<std::string>& port) {
  // With no port given, the first detected board wins; otherwise the port name must match exactly.
  for (const auto& board : boards)
    if (!port || board.port == *port) return board;
  return std::nullopt;
}

std::optional<DetectedBoard> find_board_on_port(const std::optional<std::string>& port) {
  return pick_board_on_port(detect_usb_boards(), port);
}

// First matching row wins: "arduino:avr:uno" -> "uno".
std::optional<std::string> pio_board_for_fqbn(std::string_view fqbn) {
  for (const KnownBoard& row : KNOWN_BOARDS)
    if (row.fqbn == fqbn) return std::string(row.pio_board);
  return std::nullopt;
}

std::optional<std::string> pio_platform_for_board(std::string_view board) {
  for (const auto& row : PIO_BOARD_PLATFORMS)
    if (row.board == board) return std::string(row.platform);
  return std::nullopt;
}

}  // namespace zav::tools
