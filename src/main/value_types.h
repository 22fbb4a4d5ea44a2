#pragma once
// The value types of command-line arguments and their strict readers. Integers
// are plain decimal (an optional sign, then digits): no hex, octal or binary
// prefixes, no blanks, no trailing text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zav {

enum class ValueType { Text, Path, U16, U32, U64, I64, F64, Flag };

// The reason a word is not a value of `type`; nullopt when it is one.
std::optional<std::string> value_type_error(ValueType type, std::string_view word);

// Unsigned decimal up to `max`, with an optional leading '+'.
std::optional<uint64_t> read_unsigned(std::string_view word, uint64_t max);
std::optional<int64_t> read_signed(std::string_view word);
// Optional sign, digits with an optional fraction and exponent, or inf,
// infinity and nan in any case.
std::optional<double> read_float(std::string_view word);

}  // namespace zav
