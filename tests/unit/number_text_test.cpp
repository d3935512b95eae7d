// Tests of the number text: display form, file form, and reading numbers back from text.
#include "core/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace core {
namespace {

// The single-precision value nearest `value`, as the application's variables hold it.
double single(float value) {
  return static_cast<double>(value);
}

// The reference reading of a decimal text: the double nearest its exact value.
double nearest_double(std::string_view text) {
  double value = 0.0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(result.ec, std::errc()) << text;
  return value;
}

TEST(FormatNumber, DisplayAndFileForms) {
  struct Case {
    double value;
    const char* display;
    const char* file;
  };
  const Case cases[] = {
      {0.0, " 0 ", "0"},
      {-0.0, " 0 ", "0"},
      {1.0, " 1 ", "1"},
      {12.0, " 12 ", "12"},
      {59.0, " 59 ", "59"},
      {60.0, " 60 ", "60"},
      {3600.0, " 3600 ", "3600"},
      {86399.0, " 86399 ", "86399"},
      {12345678.0, " 12345678 ", "12345678"},
      {-5.0, "-5 ", "-5"},
      {12.5, " 12.5 ", "12.5"},
      {-12.5, "-12.5 ", "-12.5"},
      {0.5, " .5 ", ".5"},
      {-0.5, "-.5 ", "-.5"},
      {single(0.1f), " .1000000014901161 ", ".1000000014901161"},
      {single(1.0f / 3.0f), " .3333333432674408 ", ".3333333432674408"},
      {single(123456.7f), " 123456.703125 ", "123456.703125"},
      {single(0.05f), " 5.000000074505806E-002 ", "5.000000074505806E-002"},
      {single(0.001f), " 1.000000047497451E-003 ", "1.000000047497451E-003"},
      {1e16, " 1E+016 ", "1E+016"},
      {9999999999999998.0, " 9999999999999998 ", "9999999999999998"},
      {single(1e30f), " 1.000000015047466E+030 ", "1.000000015047466E+030"},
      // Beyond the table: the edges of each layout.
      {-single(0.05f), "-5.000000074505806E-002 ", "-5.000000074505806E-002"},
      {0.1, " .1 ", ".1"},
      {0.01, " 1E-002 ", "1E-002"},
      {0.015, " 1.5E-002 ", "1.5E-002"},
      {123.456, " 123.456 ", "123.456"},
      {999999999999999.875, " 999999999999999.9 ", "999999999999999.9"},  // E = 14
      {1.5e16, " 1.5E+016 ", "1.5E+016"},
      {12345678901234568.0, " 1.234567890123457E+016 ", "1.234567890123457E+016"},
      {-1e300, "-1E+300 ", "-1E+300"},
      {DBL_MAX, " 1.797693134862316E+308 ", "1.797693134862316E+308"},
      {5e-324, " 4.940656458412465E-324 ", "4.940656458412465E-324"},
      // Exact binary ties at the 16th digit go to the even digit.
      {1234567890123456.5, " 1234567890123456 ", "1234567890123456"},
      {1234567890123457.5, " 1234567890123458 ", "1234567890123458"},
      // Not whole, but rounds up to a whole number: no point is left.
      {std::nextafter(2.0, 0.0), " 2 ", "2"},
      {std::nextafter(0.1, 1.0), " .1 ", ".1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    auto display = format_number(c.value);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(*display, c.display);
    EXPECT_LE(display->size(), 24u);
    auto file = file_form(c.value);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, c.file);
  }
}

TEST(FormatNumber, NotFiniteHasNoText) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double value : values) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(format_number(value).has_value());
    EXPECT_FALSE(file_form(value).has_value());
  }
}

TEST(FormatNumber, LongestDisplayFormIs24) {
  auto text = format_number(-1.234567890123456e-300);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "-1.234567890123456E-300 ");
  EXPECT_EQ(text->size(), 24u);
}

struct ScanCase {
  const char* text;
  double value;
  std::size_t end;
};

void check_scans(const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(std::string("text: [") + c.text + "]");
    const Scanned scanned = scan_number(c.text, 0);
    EXPECT_EQ(scanned.value, c.value);
    EXPECT_EQ(scanned.end, c.end);
    EXPECT_EQ(parse_number(c.text), c.value);
  }
}

TEST(ScanNumber, DecimalForms) {
  check_scans({
      {"12", 12, 2},
      {"0", 0, 1},
      {"  7", 7, 3},
      {"0012", 12, 4},
      {"-3", -3, 2},
      {"+4.5", 4.5, 4},
      {".5", 0.5, 2},
      {"5.", 5, 2},
      {"12abc", 12, 2},
      {"1 2", 1, 1},
      {"12,5", 12, 2},
      {"26.07.2006", 26.07, 5},
      {"1.5E3", 1500, 5},
      {"1e-2", 0.01, 4},
      {"2D2", 200, 3},
      {"2d+2", 200, 4},
      {"123456789012345678", 123456789012345678.0, 18},
      {"\t\n 42", 42, 5},
      {"\r42", 0, 0},                          // a carriage return is not skipped
      {"- 5", 0, 1},                           // a blank inside a number stops it
      {"1E-0000000000000000000001", 0.1, 25},  // leading zeros do not grow the exponent
  });
}

TEST(ScanNumber, TextsThatGiveZero) {
  check_scans({
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 1},
      {".", 0, 1},
      {"-.", 0, 2},
      {"\"12\"", 0, 0},
      {"E5", 0, 2},  // an exponent without digits before it
      {"1E", 0, 2},
      {"1E+", 0, 3},
      {"12d", 0, 3},
      {"1e-x", 0, 3},
      {"1Dx", 0, 2},
      {"1E400", 0, 5},
      {"-&H10", 0, 1},
  });
}

TEST(ScanNumber, DigitCountLimit) {
  check_scans({
      {"999999999999999999", 999999999999999999.0, 18},
      {"1234567890123456789", 0, 19},
      {"000000000000000001", 1, 18},
      {"0000000000000000001", 0, 19},  // leading zeros count
      {"1.00000000000000000", 1, 19},  // 18 digits and the point
      {"1.000000000000000000", 0, 20},
      {"123456789.123456789", 123456789.123456789, 19},
      {"12345678901234567890E-5", 0, 23},
  });
}

TEST(ScanNumber, ExponentLimits) {
  check_scans({
      {"1E306", 1e306, 5},
      {"1E307", 0, 5},
      {"10E306", 1e307, 6},
      {"0.1E307", 1e306, 7},
      {"1E-306", 1e-306, 6},
      {"1E-307", 0, 6},
      {"1.5E-306", 0, 8},  // X - F = -307
      {"15E-307", 0, 7},
      {".000000000000000001E324", 1e306, 23},  // X = 324 with F = 18
      {".000000000000000001E325", 0, 23},
      {"1E-324", 0, 6},
      {"1E99999999999999999999999999", 0, 28},  // digits far past 324, read to the end
      {"1E-99999999999999999999999999", 0, 29},
  });
}

// M x 10^(X-F) beyond the largest double is an oversized number and gives 0, not an infinity.
TEST(ScanNumber, BeyondDoubleRangeGivesZero) {
  check_scans({
      {"17976931348623157E292", DBL_MAX, 21},
      {"-17976931348623157E292", -DBL_MAX, 22},
      {"999999999999999999E306", 0, 22},
      {"2E308", 0, 5},
  });
}

TEST(ScanNumber, NearestDouble) {
  // Texts whose nearest double a digit-by-digit multiplication misses.
  const char* texts[] = {
      "9007199254740993",       "9007199254740995",        "0.1",         "123456789012345678E-300",
      "1.7976931348623157E308", "2.2250738585072014E-290", "4.35679e-10", ".000000000000000001"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_number(text), nearest_double(text));
  }

  std::mt19937_64 random(20060726);
  std::uniform_int_distribution<std::uint64_t> mantissa(1, 999999999999999999ULL);
  std::uniform_int_distribution<int> scale(-306, 290);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = std::to_string(mantissa(random)) + "E" + std::to_string(scale(random));
    SCOPED_TRACE(text);
    ASSERT_EQ(parse_number(text), nearest_double(text));
  }
}

TEST(ScanNumber, RadixForms) {
  check_scans({
      {"&H1F", 31, 4},
      {"&h1f", 31, 4},
      {"&HFFFF", -1, 6},
      {"&H8000", -32768, 6},
      {"&H7FFF", 32767, 6},
      {"&H10000", 0, 7},
      {"&H0000FFFF", -1, 10},  // leading zeros are not a large number
      {"&H1Fz", 31, 4},
      {"&HG", 0, 2},
      {"&H", 0, 2},
      {"&777", 511, 4},
      {"&177777", -1, 7},
      {"&200000", 0, 7},
      {"&O17", 15, 4},
      {"&o17", 15, 4},
      {"&Q17", 15, 4},
      {"&q17", 15, 4},
      {"&O8", 0, 2},
      {"&18", 1, 2},
      {"&8", 0, 1},  // octal, and the 8 is not one of its digits
      {"&", 0, 1},
      {"& 1", 0, 1},
      {"&B101", 5, 5},
      {"&b1111111111111111", -1, 18},
      {"&B10000000000000000", 0, 19},
      {"&B102", 2, 4},
      {"&B2", 0, 2},
      {"  &H1F", 31, 6},
  });
}

TEST(ScanNumber, ReadsFromPosition) {
  struct Case {
    const char* text;
    std::size_t position;
    double value;
    std::size_t end;
  };
  const Case cases[] = {
      {"ab 12 34", 2, 12, 5}, {"ab 12 34", 5, 34, 8}, {"ab 12 34", 8, 0, 8},
      {"x&H10", 1, 16, 5},    {"12", 1, 2, 2},        {"12", 5, 0, 2},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.position));
    const Scanned scanned = scan_number(c.text, c.position);
    EXPECT_EQ(scanned.value, c.value);
    EXPECT_EQ(scanned.end, c.end);
  }
}

// A double's file form is read whole and reads back as the same double.
void expect_round_trip(double value) {
  auto text = file_form(value);
  ASSERT_TRUE(text.has_value());
  SCOPED_TRACE(*text);
  const Scanned scanned = scan_number(*text, 0);
  EXPECT_EQ(scanned.value, value);
  EXPECT_EQ(scanned.end, text->size());
}

// A single-precision value's file form reads back as the same value once stored as single.
void expect_single_round_trip(float value) {
  auto text = file_form(single(value));
  ASSERT_TRUE(text.has_value());
  SCOPED_TRACE(*text);
  const Scanned scanned = scan_number(*text, 0);
  EXPECT_EQ(static_cast<float>(scanned.value), value);
  EXPECT_EQ(scanned.end, text->size());
}

TEST(FileForm, ReadsBackAsTheSameValue) {
  // Doubles of at most 16 significant digits.
  const double values[] = {0.0,
                           1.0,
                           -1.0,
                           59.0,
                           86399.0,
                           0.1,
                           0.2,
                           0.3,
                           -0.5,
                           123.456,
                           1e-5,
                           0.05,
                           1e15,
                           1e16,
                           1.5e16,
                           1.234567890123456e17,
                           1e300,
                           -2.5e-290,
                           3.141592653589793,
                           2.718281828459045,
                           9999999999999998.0,
                           1.000000000000001,
                           1.7976931348623e308};
  for (double value : values) expect_round_trip(value);
  const float singles[] = {0.1f,  1.0f / 3.0f, 123456.7f,   0.05f,         0.001f,
                           1e30f, -1e-30f,     16777215.0f, 3.4028235e38f, 1.4e-45f};
  for (float value : singles) expect_single_round_trip(value);
}

TEST(FileForm, RoundTripOverRandomValues) {
  std::mt19937_64 random(1193180);
  // Doubles nearest 16-digit decimals across the range the reading accepts.
  std::uniform_int_distribution<std::uint64_t> digits(1000000000000000ULL, 9999999999999999ULL);
  std::uniform_int_distribution<int> scale(-290, 290);
  for (int i = 0; i < 20000; ++i) {
    const std::string decimal =
        std::to_string(digits(random)) + "e" + std::to_string(scale(random));
    SCOPED_TRACE(decimal);
    expect_round_trip(nearest_double(decimal));
    if (HasFailure()) return;  // one report is enough
  }
  // Any finite single-precision value, as the application stores them.
  std::uniform_int_distribution<std::uint32_t> bits(0, 0xFFFFFFFFu);
  for (int i = 0; i < 20000; ++i) {
    const auto value = std::bit_cast<float>(bits(random));
    if (!std::isfinite(value)) continue;
    expect_single_round_trip(value);
    if (HasFailure()) return;  // one report is enough
  }
}

}  // namespace
}  // namespace core
