// Tests of the sequential file layer's writing: the bytes text and number items become, and an
// append that reaches the file in one write.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "files_layer.hpp"

namespace files_test {
namespace {

TEST(WriteItems, BytesInTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // a text item, else the number
    double number;
    std::string bytes;
  };
  const Case cases[] = {
      {"text with a quote", "a\"b", 0, "\"a\"b\"\r\n"},
      {"empty text", "", 0, "\"\"\r\n"},
      {"text with comma and line end", "x,\r\ny", 0, "\"x,\r\ny\"\r\n"},
      {"code page 866 text", "\x88\xA2\xA0\xAD", 0, "\"\x88\xA2\xA0\xAD\"\r\n"},
      {"zero", std::nullopt, 0, "0\r\n"},
      {"fifteen", std::nullopt, 15, "15\r\n"},
      {"an hour", std::nullopt, 3600, "3600\r\n"},
      {"negative", std::nullopt, -5, "-5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer;
    layer.files.open_file("A", 1, "secunda.txt", 128);
    if (c.text) {
      layer.files.write_text_item(1, *c.text);
    } else {
      layer.files.write_number_item(1, c.number);
    }
    layer.files.end_written_line(1);
    layer.files.close_file(1);
    EXPECT_EQ(layer.fs.file("secunda.txt"), c.bytes);
    if (c.text) {
      // Made once and written as they are, a text's line is the same bytes.
      std::string formed = "\"x\"\r\n";
      Files::append_text_line(formed, *c.text);
      layer.files.hold_form("secunda.txt", formed);
      layer.files.open_file("O", 1, "secunda.txt", 128);
      layer.files.write_held_form(1);
      layer.files.close_file(1);
      EXPECT_EQ(layer.fs.file("secunda.txt"), "\"x\"\r\n" + c.bytes);
    }
  }
}

// A kill can fall only before or after an append, never inside it: a record header cut short
// would break the lines after it.
TEST(WriteItems, AnAppendIsOneWriteAtClose) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "\"a\"\r\n");
  layer.files.open_file("A", 1, "secunda.txt", 128);
  layer.files.write_text_item(1, "ivan");
  layer.files.end_written_line(1);
  layer.files.write_number_item(1, 15);
  EXPECT_EQ(layer.fs.write_count(), 0);
  layer.files.close_file(1);
  EXPECT_EQ(layer.fs.write_count(), 1);
  EXPECT_EQ(layer.fs.file("secunda.txt"), "\"a\"\r\n\"ivan\"\r\n15");
}

TEST(WriteItems, QuoteInsideReadsBackAsTwoFields) {
  Layer layer;
  layer.files.open_file("O", 1, "secunda.txt", 128);
  layer.files.write_text_item(1, "a\"b");
  layer.files.end_written_line(1);
  layer.files.close_file(1);
  ASSERT_EQ(layer.fs.file("secunda.txt"), "\x22\x61\x22\x62\x22\r\n");
  EXPECT_EQ(read_all(*layer.fs.file("secunda.txt")).fields, (std::vector<std::string>{"a", "b\""}));
}

TEST(WriteItems, NumberThatIsNotFinite) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (const double value : values) {
    SCOPED_TRACE(value);
    Layer layer;
    layer.files.open_file("A", 1, "secunda.txt", 128);
    EXPECT_EQ(error_of([&] { layer.files.write_number_item(1, value); }), 6);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "");
  }
}

}  // namespace
}  // namespace files_test
