#pragma once
// The byte cursor under the strict record reader. It reads JSON text one token
// at a time so that the record reader can check each value against its field
// the moment the value is met, and report a fault where it was found, with its
// line and column. Hand-written on purpose: nlohmann's parser gives neither
// positions, duplicate keys nor these messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zav::strict_json {

// A fault of the reader. `end` fixes its position: the line and column of the
// byte offset `end`, the column counting the bytes of that line before it.
// Faults of the record rules ("missing field ...") start without a position;
// the enclosing record gives them the position it has reached.
struct Fault {
  std::string message;
  std::optional<size_t> end;
};

// Nothing, or the fault that stopped the reading.
using Outcome = std::optional<Fault>;

// A JSON number as the reader classifies it: an integer is a number written
// without fraction or exponent that fits 64 bits (signed range when negative);
// every other number, minus zero included, is floating point.
struct Number {
  enum class Kind { non_negative, negative, floating };
  Kind kind = Kind::non_negative;
  uint64_t non_negative = 0;
  int64_t negative = 0;
  double floating = 0.0;
};

class JsonScanner {
 public:
  // Arrays and objects may nest to any depth.
  explicit JsonScanner(std::string_view text) : text_(text) {}
  // At most `depth_limit` arrays and objects may be open at once.
  JsonScanner(std::string_view text, size_t depth_limit) : text_(text), depth_limit_(depth_limit) {}

  // Skips space, tab, line feed and carriage return; gives the next byte.
  std::optional<char> skip_whitespace();
  std::optional<char> peek() const;
  void eat() { ++index_; }
  size_t index() const { return index_; }

  // A fault whose position includes the next, not yet consumed byte.
  Fault fault_at_next(std::string message) const;
  // A fault whose position ends with the bytes consumed so far.
  Fault fault_here(std::string message) const;
  // Gives a fault without a position the position reached now.
  Fault placed(Fault fault) const;

  // Reads the rest of a string whose opening quote was consumed.
  Outcome read_string(std::string& out);
  // Reads the rest of a literal whose first letter was consumed ("ull" of null).
  Outcome read_literal_rest(std::string_view rest);
  // Reads a number at '-' or a digit.
  Outcome read_number(Number& out);
  // Skips one well-formed value, as deep as the limit lets it be. Iterative,
  // so deep nesting costs heap, not stack.
  Outcome skip_value();

  // An array or object opens at the next byte: refused past the depth limit.
  Outcome enter_nested();
  // The innermost open array or object has closed.
  void leave_nested() { --depth_; }

  // " at line {line} column {column}" for a fault's position.
  std::string position_suffix(size_t end) const;

 private:
  std::optional<char> next();
  Outcome read_unsigned_part(bool positive, Number& out, size_t start);
  Outcome read_after_integer(bool positive, uint64_t significand, size_t start, Number& out);
  Outcome read_fraction(bool positive, uint64_t significand, size_t start, Number& out);
  Outcome read_exponent(bool positive, bool zero_significand, size_t start, Number& out);
  Outcome finish_float(bool positive, size_t start, Number& out);
  Outcome read_unicode_escape(std::string& out);
  Outcome read_hex4(uint16_t& out);
  Outcome skip_string();
  Outcome skip_number();

  std::string_view text_;
  size_t index_ = 0;
  size_t depth_limit_ = SIZE_MAX;
  size_t depth_ = 0;
};

}  // namespace zav::strict_json
