/*
 * Walks the text one UTF-8 sequence at a time, keeping well-formed sequences and replacing each
 * invalid byte, each C0 control other than line feed and tab, DEL and each two-byte C1 character
 * with a \x escape of its code.
 */
#include "base/terminal_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace zav {
namespace {

void append_code(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

bool c0_or_del(unsigned byte) { return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F; }

}  // namespace

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const size_t length = utf8_sequence_length(text, i);
    // An invalid sequence advances a single byte, so each byte after a bad lead is judged again on
    // its own.
    if (length == 0 || (length == 1 && c0_or_del(byte))) {
      append_code(out, byte);
      i += 1;
    } else if (length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      append_code(out, static_cast<uint8_t>(text[i + 1]));  // U+0080..U+009F
      i += 2;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace zav
