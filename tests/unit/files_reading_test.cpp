// Tests of the sequential file layer's reading: text fields from the bytes of a file, read a
// block at a time, charged to the string space, and the faults of a read.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/cp866.hpp"
#include "core/run_time_error.hpp"
#include "core/text.hpp"
#include "files_layer.hpp"
#include "support/string_space.hpp"

namespace files_test {
namespace {

// A string rather than a char, because adding a char to a string literal would move a pointer
// instead of joining text.
const std::string kEof(1, core::kEofMark);

std::string repeated(char c, std::size_t count) {
  return std::string(count, c);
}

// A quoted field ends at its closing quote, an unquoted one at a comma or line end, and both at
// 255 characters. A field cut short by the end of the data or by the mark gives 62 and its text is
// lost. Where the mark stands before a field begins, the data simply ends without an error.
TEST(ReadTextField, FieldRules) {
  struct Case {
    const char* name;
    std::string content;
    // The fields read before the error, if there is one; the field that failed is not among them.
    std::vector<std::string> fields;
    int error;
  };
  // The longest field. Of 300 letters, 255 make one field and 45 the next. Exactly 255 letters
  // before a line end leave that line end unread, so an empty field follows. At the end of the
  // data, 255 letters are a whole field, where a shorter unquoted one gives 62.
  const std::string x255 = repeated('x', 255);
  // Line ends do not pair up evenly: CR LF CR LF gives two empty fields, but LF LF gives one,
  // since the first LF takes the second with it. In the edge rows, 127 letters and a CR fill 128
  // bytes, so the LF comes first in the next buffer; an opening quote and 127 letters do the same
  // for the closing quote.
  const Case cases[] = {
      {"quoted comma", "\"a,b\"\r\n", {"a,b"}, 0},
      {"unquoted comma", "a,b\r\n", {"a", "b"}, 0},
      {"inner quote", "\"a\"b\"\r\n", {"a", "b\""}, 0},
      {"leading and trailing blanks", "  x  \r\n", {"x  "}, 0},
      {"tab is not skipped", "\tx\r\n", {"\tx"}, 0},
      {"quoted text then more", "\"a\"b\r\n", {"a", "b"}, 0},
      {"blanks and tabs after quote", "\"a\" \t,b\r\n", {"a", "b"}, 0},
      {"line end inside quotes", "\"a\r\nb\"\r\n", {"a\r\nb"}, 0},
      {"empty quoted", "\"\"\r\n", {""}, 0},
      {"CR LF CR LF", "\r\n\r\n", {"", ""}, 0},
      {"LF LF", "\n\n", {""}, 0},
      {"LF then CR LF LF", "a\n\r\n\nb\r\n", {"a", "b"}, 0},
      {"LF then CR", "a\n\rb\r\n", {"a", "b"}, 0},
      {"CR CR", "a\r\rb\r\n", {"a", "", "b"}, 0},
      {"CR then many LF", "a\r\n\n\nb\r\n", {"a", "b"}, 0},
      {"blanks after last line end", "\"a\"\r\n   ", {"a"}, 62},
      {"quoted last line without line end", "\"a\"", {"a"}, 0},
      {"unquoted last line without line end", "\"a\"\r\nb", {"a"}, 62},
      {"unclosed quote", "\"abc", {}, 62},
      {"mark inside quotes", "\"ab" + kEof + "\"\r\n", {}, 62},
      {"mark at start", kEof + "\"a\"\r\n", {}, 0},
      {"mark mid-file", "\"a\"\r\n" + kEof + "\"b\"\r\n", {"a"}, 0},
      {"empty file", "", {}, 0},
      {"300 letters", repeated('x', 300) + "\r\n", {x255, repeated('x', 45)}, 0},
      {"255 letters leave the line end", x255 + "\r\n", {x255, ""}, 0},
      {"255 letters at the end", x255, {x255}, 0},
      {"300 quoted letters",
       "\"" + repeated('x', 300) + "\"\r\n",
       {x255, repeated('x', 45) + "\""},
       0},
      // The read buffer holds 128 bytes: delimiters and marks on either side of its edge.
      {"CR LF across the buffer edge",
       repeated('x', 127) + "\r\ny\r\n",
       {repeated('x', 127), "y"},
       0},
      {"LF LF across the buffer edge",
       repeated('x', 127) + "\n\ny\r\n",
       {repeated('x', 127), "y"},
       0},
      {"mark right after the buffer edge",
       repeated('x', 126) + "\r\n" + kEof + "z\r\n",
       {repeated('x', 126)},
       0},
      {"quoted field across the edge",
       "\"" + repeated('q', 200) + "\"\r\n" + "1\r\n",
       {repeated('q', 200), "1"},
       0},
      {"closing quote first in the next buffer",
       "\"" + repeated('q', 127) + "\"\r\n",
       {repeated('q', 127)},
       0},
      {"mark first in the next buffer, inside quotes",
       "\"" + repeated('q', 127) + kEof + "\"\r\n",
       {},
       62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadBack got = read_all(c.content);
    EXPECT_EQ(got.fields, c.fields);
    EXPECT_EQ(got.error, c.error);
  }
}

// Ten lines of 10 bytes and thirty of 11 make 430 bytes, over three times the length of 128 given
// to the open, so edges fall at different places within the lines.
TEST(ReadTextField, ManyLinesAcrossBlocks) {
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "line " + std::to_string(i);
    content += "\"" + line + "\"\r\n";
    expected.push_back(line);
  }
  EXPECT_EQ(read_all(content).fields, expected);
}

TEST(ReadTextField, BlocksAreReadAsUsedUp) {
  Layer layer;
  // Lines of 300 characters, each read as a field of 255 and one of 45, over two blocks.
  const std::size_t lines = 2 * Files::kBlockSize / 302 + 1;
  std::string content = "\"abc\"\r\n";
  for (std::size_t i = 0; i < lines; ++i) content += repeated('y', 300) + "\r\n";
  layer.fs.set_file("secunda.txt", content);
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // The open itself reads the first block.
  EXPECT_EQ(layer.fs.read_sizes().size(), 1u);
  EXPECT_EQ(layer.files.read_text_field(1), "abc");
  EXPECT_FALSE(layer.files.at_end_of_data(1));
  EXPECT_EQ(layer.fs.read_sizes().size(), 1u);  // the first block is not used up yet
  for (std::size_t i = 0; i < lines; ++i) {
    EXPECT_EQ(layer.files.read_text_field(1).view().size(), 255u);
    EXPECT_EQ(layer.files.read_text_field(1).view().size(), 45u);
  }
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  // These are the sizes asked for, so even the last read, which finds less, asks for a whole
  // block.
  for (const std::size_t size : layer.fs.read_sizes()) EXPECT_EQ(size, Files::kBlockSize);
  // The end was known without a fourth read.
  EXPECT_EQ(layer.fs.read_sizes().size(), 3u);  // a whole block, another, and the short rest
}

TEST(ReadTextField, EndOfDataReadsNothing) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "");
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // Counted after the open, which has already read once and found the file empty.
  const std::size_t reads = layer.fs.read_sizes().size();
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  EXPECT_EQ(layer.fs.read_sizes().size(), reads);
  EXPECT_EQ(error_of([&] { (void)layer.files.read_text_field(1); }), 62);
}

TEST(ReadTextField, FieldTextIsChargedToTheStringSpace) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "\"abc\"\r\n\"\"\r\n\"d\"\r\n");
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // Taken after the open, so the room held for the open file is not counted as the field's.
  const std::size_t open_used = support::used(layer.space);
  {
    // The inner scope destroys the text, and with it goes its charge: 3 characters and 8 bytes
    // more.
    const core::Text field = layer.files.read_text_field(1);
    EXPECT_EQ(support::used(layer.space), open_used + 3 + 8);
  }
  EXPECT_EQ(support::used(layer.space), open_used);
  EXPECT_EQ(layer.files.read_text_field(1), "");  // an empty text costs nothing
  EXPECT_EQ(support::used(layer.space), open_used);

  layer.leave_free(8);  // one byte short of the field "d"
  EXPECT_EQ(error_of([&] { (void)layer.files.read_text_field(1); }), 14);
}

TEST(ReadTextField, ReadFaults) {
  {
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"abc\"\r\n");
    // Set before the open, because the open makes the first read.
    layer.fs.fail_read(1, FileFailure::kDataError);
    const std::size_t before = support::used(layer.space);
    EXPECT_EQ(error_of([&] { layer.files.open_file("I", 1, "secunda.txt", 128); }), 72);
    EXPECT_EQ(support::used(layer.space), before);
    EXPECT_EQ(layer.fs.open_handles(), 0u);
    // The fault struck one read only, and the failed open left number 1 free to use again.
    EXPECT_EQ(error_of([&] { layer.files.open_file("I", 1, "secunda.txt", 128); }), 0);
  }
  {
    Layer layer;
    std::string content;
    while (content.size() <= Files::kBlockSize) content += repeated('z', 200) + "\r\n";
    layer.fs.set_file("secunda.txt", content);
    layer.files.open_file("I", 1, "secunda.txt", 128);
    layer.fs.fail_read(1, FileFailure::kDriveNotReady);  // the refill of the second block
    // Kept outside the action so that the count outlives the error that ends the loop.
    std::size_t fields = 0;
    EXPECT_EQ(error_of([&] {
                // The count goes up only after a read has returned, so the field that fails is not
                // counted.
                for (; !layer.files.at_end_of_data(1); ++fields)
                  (void)layer.files.read_text_field(1);
              }),
              71);
    // Each line takes 202 bytes, and the division drops the line that runs over the edge. Were a
    // block 1000 bytes, 4 lines would end at byte 808 and the fifth would need the refill.
    EXPECT_EQ(fields, Files::kBlockSize / 202);  // the fields of the first block were read
  }
}

}  // namespace
}  // namespace files_test
