#include "base/json_text.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace zav {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Where the next DEL or C1 control starts (C2 80 to C2 9F in UTF-8), from `from` on.
size_t next_control(const std::string& text, size_t from) {
  for (size_t at = text.find_first_of("\x7f\xc2", from); at != std::string::npos;
       at = text.find_first_of("\x7f\xc2", at + 1)) {
    if (text[at] == '\x7f') return at;
    const auto second = at + 1 < text.size() ? static_cast<uint8_t>(text[at + 1]) : 0;
    if (second >= 0x80 && second <= 0x9F) return at;
  }
  return std::string::npos;
}

}  // namespace

void append_json_quote(std::string& out, std::string_view raw) {
  std::string lossy;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) text = lossy = to_utf8_lossy(raw);
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string json_quote(std::string_view raw) {
  std::string out;
  append_json_quote(out, raw);
  return out;
}

std::string dump_json(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string printable_json(std::string json_text) {
  size_t at = next_control(json_text, 0);
  if (at == std::string::npos) return json_text;
  std::string out;
  out.reserve(json_text.size() + 64);
  size_t from = 0;
  for (; at != std::string::npos; at = next_control(json_text, from)) {
    out.append(json_text, from, at - from);
    const bool del = json_text[at] == '\x7f';
    const auto code = del ? 0x7Fu : static_cast<uint8_t>(json_text[at + 1]);
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
    from = at + (del ? 1 : 2);
  }
  out.append(json_text, from);
  return out;
}

std::string dump_printable_json(const nlohmann::json& value, int indent) {
  return printable_json(dump_json(value, indent));
}

}  // namespace zav
