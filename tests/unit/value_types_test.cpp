/*
 * Tests typed value words: which words each ValueType accepts, what read_unsigned, read_signed and
 * read_float return for them, and the messages value_type_error gives. The parameterized table
 * fixes the acceptance rules at each width's exact limits, and the readers are checked at the ends
 * of their ranges.
 */
#include "main/value_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zav {
namespace {

// One row of the acceptance table; PrintTo lets googletest name a failing row by its type number
// and word.
struct WordCase {
  ValueType type;
  const char* word;
  bool accepted;
};

void PrintTo(const WordCase& c, std::ostream* os) {
  *os << "type " << static_cast<int>(c.type) << " word '" << c.word << "'";
}

class ValueTypeWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(ValueTypeWords, AcceptsOnlyPlainDecimalWithinTheWidth) {
  const WordCase& c = GetParam();
  // An empty optional from value_type_error means the word is accepted, so acceptance is the
  // absence of a message.
  EXPECT_EQ(!value_type_error(c.type, c.word).has_value(), c.accepted) << c.word;
}

// Integers take an optional '+' and leading zeros but no whitespace, radix prefix, exponent,
// fraction or separator; only I64 takes '-', so U16 refuses even "-0", and each width's largest
// value passes while one more fails. F64 takes decimal forms with an optional integer or fraction
// part and exponent, plus inf, Infinity and NaN, but not hex floats, bare points or nan payloads.
// Text must be valid UTF-8, while Path accepts any bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueTypeWords,
    ::testing::Values(
        WordCase{ValueType::U16, "0", true}, WordCase{ValueType::U16, "65535", true},
        WordCase{ValueType::U16, "65536", false}, WordCase{ValueType::U16, "+3010", true},
        WordCase{ValueType::U16, "0x10", false}, WordCase{ValueType::U16, "0b1", false},
        WordCase{ValueType::U16, "0o7", false}, WordCase{ValueType::U16, "010", true},
        WordCase{ValueType::U16, "", false}, WordCase{ValueType::U16, " 1", false},
        WordCase{ValueType::U16, "1 ", false}, WordCase{ValueType::U16, "1e3", false},
        WordCase{ValueType::U16, "-0", false}, WordCase{ValueType::U16, "+", false},
        WordCase{ValueType::U16, "3.0", false}, WordCase{ValueType::U16, "1_000", false},
        WordCase{ValueType::U32, "4294967295", true}, WordCase{ValueType::U32, "4294967296", false},
        WordCase{ValueType::U32, "abc", false},
        WordCase{ValueType::U64, "18446744073709551615", true},
        WordCase{ValueType::U64, "18446744073709551616", false},
        WordCase{ValueType::U64, "99999999999999999999999", false}, WordCase{ValueType::U64, "-1", false},
        WordCase{ValueType::I64, "-3", true}, WordCase{ValueType::I64, "+3", true},
        WordCase{ValueType::I64, "-9223372036854775808", true},
        WordCase{ValueType::I64, "9223372036854775807", true},
        WordCase{ValueType::I64, "9223372036854775808", false},
        WordCase{ValueType::I64, "-9223372036854775809", false}, WordCase{ValueType::I64, "--3", false},
        WordCase{ValueType::I64, "-", false}, WordCase{ValueType::F64, "0.25", true},
        WordCase{ValueType::F64, "3", true}, WordCase{ValueType::F64, "-1.5e-3", true},
        WordCase{ValueType::F64, "+2E+2", true}, WordCase{ValueType::F64, "1.", true},
        WordCase{ValueType::F64, ".5", true}, WordCase{ValueType::F64, "inf", true},
        WordCase{ValueType::F64, "-Infinity", true}, WordCase{ValueType::F64, "NaN", true},
        WordCase{ValueType::F64, ".", false}, WordCase{ValueType::F64, "1e", false},
        WordCase{ValueType::F64, "e5", false}, WordCase{ValueType::F64, "0x1p3", false},
        WordCase{ValueType::F64, "1.5x", false}, WordCase{ValueType::F64, "infin", false},
        WordCase{ValueType::F64, "nan(1)", false}, WordCase{ValueType::F64, "", false},
        WordCase{ValueType::F64, " 1", false}, WordCase{ValueType::Text, "any text at all", true},
        WordCase{ValueType::Text, "\xff", false}, WordCase{ValueType::Path, "\xff", true}));

// The bound is a parameter, so one reader serves every width: 65536 fails against 65535, and
// "+0042" reads as 42.
TEST(ValueTypes, UnsignedReadsTheDecimalValue) {
  EXPECT_EQ(read_unsigned("+0042", 65535), 42u);
  EXPECT_EQ(read_unsigned("18446744073709551615", std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(read_unsigned("65536", 65535).has_value());
}

TEST(ValueTypes, SignedReadsBothEnds) {
  EXPECT_EQ(read_signed("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(read_signed("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(read_signed("-3"), -3);
}

// Words out of the double's range still read: 1e400 becomes infinity, 1e-400 becomes zero, and the
// sign carries through, as -123456e400 shows.
TEST(ValueTypes, FloatReadsValuesAndSpecialWords) {
  EXPECT_DOUBLE_EQ(*read_float("0.25"), 0.25);
  EXPECT_DOUBLE_EQ(*read_float("-1.5e-3"), -0.0015);
  EXPECT_DOUBLE_EQ(*read_float("1."), 1.0);
  EXPECT_DOUBLE_EQ(*read_float(".5"), 0.5);
  EXPECT_TRUE(std::isinf(*read_float("INF")));
  EXPECT_LT(*read_float("-infinity"), 0);
  EXPECT_TRUE(std::isnan(*read_float("nan")));
  // Out of the double's range: infinity or zero, as the decimal value rounds.
  EXPECT_TRUE(std::isinf(*read_float("1e400")));
  EXPECT_EQ(*read_float("1e-400"), 0.0);
  EXPECT_TRUE(std::isinf(*read_float("-123456e400")));
}

// Overflow and underflow get different messages, and a stray character, an empty word and a bad
// float word each get their own.
TEST(ValueTypes, ErrorsSayWhatIsWrong) {
  EXPECT_EQ(value_type_error(ValueType::U32, "4294967296"), "number too large to fit in target type");
  EXPECT_EQ(value_type_error(ValueType::U32, "x1"), "invalid digit found in string");
  EXPECT_EQ(value_type_error(ValueType::U32, ""), "cannot parse integer from empty string");
  EXPECT_EQ(value_type_error(ValueType::I64, "-9223372036854775809"), "number too small to fit in target type");
  EXPECT_EQ(value_type_error(ValueType::F64, "abc"), "invalid float literal");
}

}  // namespace
}  // namespace zav
