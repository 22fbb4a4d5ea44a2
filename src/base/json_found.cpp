/*
 * Turns a value found where another kind was wanted into the short phrase a type-mismatch message
 * shows. found_value decides by the nlohmann type and found_number by a scanner Number; both write
 * doubles through float_text and integers in decimal. found_string first passes the text through
 * to_utf8_lossy and then walks it one code point at a time. It escapes quotes, backslashes and the
 * characters picked by shown_as_escape, so the quoted text cannot blend into what surrounds it.
 */
#include "base/json_found.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace zav::strict_json {
namespace {

// Characters shown as \u{..} inside a found string: controls, separators,
// invisible format characters, private use, non-characters and the common
// combining marks (which would otherwise merge with the quote before them).
bool shown_as_escape(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || cp == 0x180E || cp == 0x202F || cp == 0x205F || cp == 0x3000)
    return true;
  if (cp >= 0x300 && cp <= 0x36F) return true;
  if ((cp >= 0x600 && cp <= 0x605) || cp == 0x61C || cp == 0x6DD || cp == 0x70F) return true;
  if (cp >= 0x2000 && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if ((cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F)) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;
  if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF) return true;
  if (cp >= 0xF0000) return true;
  return false;
}

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
uint32_t decode(std::string_view s, size_t& i) {
  // The lead byte alone picks the length and the continuation bytes are not checked; found_string
  // passes it the output of to_utf8_lossy.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  uint32_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c < 0xE0) {
    uint32_t cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    uint32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return cp;
  }
  uint32_t cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return cp;
}

// Writes lower-case hex without leading zeros, as std::to_chars does: 0x200B gives "200b".
std::string hex(uint32_t v) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(value) ? "-" : "";
  // Zero keeps its sign, so -0.0 gives "-0.0".
  if (value == 0.0) return sign + "0.0";
  // Shortest round-trip digits and the power of ten of the first one.
  char buf[64];
  // Scientific form without a precision gives the shortest digits that round-trip: 3000.0 gives
  // "3e+03", so digits is "3" and exponent is 3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars takes a leading minus but not a plus, so the plus is dropped first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  std::string out = sign;
  // 3000.0 has point 4 and length 1, so three zeros are added to give "3000.0"; whole numbers with
  // up to 16 digits before the point are written out in full.
  if (point >= length && point <= 16) {
    out += digits + std::string(static_cast<size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

std::string found_string(std::string_view raw) {
  std::string text = to_utf8_lossy(raw);
  std::string out = "string \"";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = decode(text, i);
    switch (cp) {
      // NUL, tab, CR, LF, backslash and quote get short escapes, and continue skips the general
      // check below.
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (shown_as_escape(cp))
      out += "\\u{" + hex(cp) + "}";
    else
      out.append(text, start, i - start);
  }
  return out + "\"";
}

std::string found_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::non_negative: return "integer `" + std::to_string(number.non_negative) + "`";
    case Number::Kind::negative: return "integer `" + std::to_string(number.negative) + "`";
    case Number::Kind::floating: break;
  }
  return "floating point `" + float_text(number.floating) + "`";
}

std::string found_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string: return found_string(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    // discarded is named like null.
    case T::discarded: break;
  }
  return "null";
}

}  // namespace zav::strict_json
