// Tests of the sequential file layer on the in-memory file system.
#include "files/files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/cp866.hpp"
#include "core/run_time_error.hpp"
#include "fakes/fake_file_system.hpp"
#include "support/string_space.hpp"

namespace files {
namespace {

using platform::FileFailure;

// The run-time error number `action` raises, or 0 when it raises none.
template <class Action>
int error_of(Action&& action) {
  // Only core::RunTimeError is turned into a number. An exception of another type passes through
  // and fails the test, so a 0 means that the action ran to its end.
  try {
    action();
  } catch (const core::RunTimeError& error) {
    return error.number;
  }
  return 0;
}

// A string of one character, not a char, so that it can be joined to the literals of the tables
// below: a char added to a literal would move a pointer instead.
const std::string kEof(1, core::kEofMark);

// The parentheses matter: with braces the two arguments would be taken as a list of characters.
std::string repeated(char c, std::size_t count) {
  return std::string(count, c);
}

// The order of the members matters. The layer is built on references to the file system and the
// string space, so both must be made before it and outlive it; being declared last, it is also
// destroyed first.
struct Layer {
  fakes::FakeFileSystem fs;
  core::StringSpace space;
  Files files{fs, space};

  // Leaves exactly `bytes` of the string space free.
  void leave_free(std::size_t bytes) { space.take(space.free() - bytes, core::Site{}); }
};

// The fields read before a failure are kept beside the error, so a test can pin both how far the
// reading got and why it stopped.
struct ReadBack {
  std::vector<std::string> fields;
  int error = 0;  // the error of the read that stopped before the end of the data, if any
};

// Reads fields from `content` as the log loader does: while the data has not ended.
ReadBack read_all(const std::string& content) {
  Layer layer;
  layer.fs.set_file("secunda.txt", content);
  layer.files.open_file("I", 1, "secunda.txt", 128);
  ReadBack result;
  // The limit of 1000 fields turns a reader that makes no progress into a failed comparison
  // instead of a test that hangs.
  while (!layer.files.at_end_of_data(1) && result.fields.size() < 1000) {
    try {
      // The characters are copied into a std::string before the temporary text dies at the end of
      // the statement. When the read raises an error nothing is added to the fields.
      result.fields.emplace_back(layer.files.read_text_field(1).view());
    } catch (const core::RunTimeError& error) {
      result.error = error.number;
      break;
    }
  }
  // Reached after an error too, since the loop is left by a break and the exception goes no
  // further.
  layer.files.close_file(1);
  return result;
}

TEST(ReadTextField, FieldRules) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> fields;
    int error;
  };
  // A field ends at 255 characters even without a delimiter, and what follows is left for the next
  // read. So 300 letters give 255 and 45, and exactly 255 before a line end give a second, empty
  // field.
  const std::string x255 = repeated('x', 255);
  // In these rows LFs in a row with at most one CR among them make one line end, so "a\n\r\n\nb"
  // has two fields, while a second CR starts another: "a\r\rb" has an empty field between. A
  // quoted field ends at its next quote, and the text after it is an unquoted field that keeps its
  // own quotes. An unquoted field cut off by the end of the data raises 62, but one that has
  // reached 255 letters is already complete.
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
    // Each row gets a new layer inside read_all, so no open file or buffered byte passes from one
    // row to the next.
    const ReadBack got = read_all(c.content);
    EXPECT_EQ(got.fields, c.fields);
    EXPECT_EQ(got.error, c.error);
  }
}

// The ten lines with one digit take 10 bytes each and the other thirty 11, 430 in all. The
// multiples of 128 therefore fall at different places in a line: twice inside the text and once
// just before the CR.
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
  // The short first line lets a field be read while most of the first block is still unread.
  std::string content = "\"abc\"\r\n";
  for (std::size_t i = 0; i < lines; ++i) content += repeated('y', 300) + "\r\n";
  layer.fs.set_file("secunda.txt", content);
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // Opening for input already reads the first block, so the count is 1 before a field is asked
  // for.
  EXPECT_EQ(layer.fs.read_sizes().size(), 1u);
  EXPECT_EQ(layer.files.read_text_field(1), "abc");
  EXPECT_FALSE(layer.files.at_end_of_data(1));
  EXPECT_EQ(layer.fs.read_sizes().size(), 1u);  // the first block is not used up yet
  // Each line needs two reads: the first stops at 255 letters with no delimiter taken, the second
  // takes the other 45 and the line end.
  for (std::size_t i = 0; i < lines; ++i) {
    EXPECT_EQ(layer.files.read_text_field(1).view().size(), 255u);
    EXPECT_EQ(layer.files.read_text_field(1).view().size(), 45u);
  }
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  // The sizes recorded are those asked for, not those received: the last read finds less than a
  // block and still counts as a whole one. The total is taken after the end was found, so finding
  // it cost no further read.
  for (const std::size_t size : layer.fs.read_sizes()) EXPECT_EQ(size, Files::kBlockSize);
  EXPECT_EQ(layer.fs.read_sizes().size(), 3u);  // a whole block, another, and the short rest
}

TEST(ReadTextField, EndOfDataReadsNothing) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "");
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // The count is taken after the open, so the test does not depend on how many reads opening an
  // empty file makes.
  const std::size_t reads = layer.fs.read_sizes().size();
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  EXPECT_EQ(layer.fs.read_sizes().size(), reads);
  // The end of the data is an answer for at_end_of_data but error 62 for a read, which is why a
  // loader has to ask before each field.
  EXPECT_EQ(error_of([&] { (void)layer.files.read_text_field(1); }), 62);
}

TEST(ReadTextField, FieldTextIsChargedToTheStringSpace) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "\"abc\"\r\n\"\"\r\n\"d\"\r\n");
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // Measured after the open, which holds a charge of its own, so the differences below are due to
  // the field alone.
  const std::size_t open_used = support::used(layer.space);
  {
    // The inner block ends the life of the text, and its charge must be given back there. While it
    // lives, "abc" costs its 3 bytes and 8 more, 11 in all.
    const core::Text field = layer.files.read_text_field(1);
    EXPECT_EQ(support::used(layer.space), open_used + 3 + 8);
  }
  EXPECT_EQ(support::used(layer.space), open_used);
  EXPECT_EQ(layer.files.read_text_field(1), "");  // an empty text costs nothing
  EXPECT_EQ(support::used(layer.space), open_used);

  // The field "d" would cost 1 + 8 = 9 bytes.
  layer.leave_free(8);  // one byte short of the field "d"
  EXPECT_EQ(error_of([&] { (void)layer.files.read_text_field(1); }), 14);
}

TEST(ReadTextField, ReadFaults) {
  {
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"abc\"\r\n");
    // The failing read is the one open_file makes itself. The open must then undo all it did, both
    // the charge and the handle, and leave number 1 free for the second attempt, which meets no
    // fault.
    layer.fs.fail_read(1, FileFailure::kDataError);
    const std::size_t before = support::used(layer.space);
    EXPECT_EQ(error_of([&] { layer.files.open_file("I", 1, "secunda.txt", 128); }), 72);
    EXPECT_EQ(support::used(layer.space), before);
    EXPECT_EQ(layer.fs.open_handles(), 0u);
    EXPECT_EQ(error_of([&] { layer.files.open_file("I", 1, "secunda.txt", 128); }), 0);
  }
  {
    Layer layer;
    // Lines of 202 bytes are added until the content just passes one block, so only the last line
    // reaches beyond it.
    std::string content;
    while (content.size() <= Files::kBlockSize) content += repeated('z', 200) + "\r\n";
    layer.fs.set_file("secunda.txt", content);
    layer.files.open_file("I", 1, "secunda.txt", 128);
    // The count of reads starts here: the open has already made one, and 1 still means the next.
    layer.fs.fail_read(1, FileFailure::kDriveNotReady);  // the refill of the second block
    std::size_t fields = 0;
    // The counter lives outside the action so that it survives the exception. The error may come
    // from either call in the loop, as both may need the next block.
    EXPECT_EQ(error_of([&] {
                for (; !layer.files.at_end_of_data(1); ++fields)
                  (void)layer.files.read_text_field(1);
              }),
              71);
    EXPECT_EQ(fields, Files::kBlockSize / 202);  // the fields of the first block were read
  }
}

// Many rows break several rules at once, and the number raised shows which check comes first: the
// mode (54), the name (64), a number already open (55), the room in the string space (14), and
// last the file itself. With 167 bytes free and no such file, for example, the answer is 14 and
// not 53.
TEST(OpenFile, ChecksInOrder) {
  struct Case {
    const char* name;
    std::string mode;
    std::string file_name;
    bool number_open;                 // file number 1 already names an open file
    // Without a value the string space is left as it is; this differs from 0, which leaves no room
    // at all.
    std::optional<std::size_t> free;  // string space left free before the open
    bool file_exists;
    std::optional<FileFailure> fault;  // the file system's open fails so
    int error;
  };
  const Case cases[] = {
      {"empty mode", "", "secunda.txt", true, 0, false, {}, 54},
      {"unknown mode before empty name", "X", "", true, 0, false, {}, 54},
      {"random mode is not offered", "R", "secunda.txt", false, {}, true, {}, 54},
      {"binary mode is not offered", "b", "secunda.txt", false, {}, true, {}, 54},
      {"empty name before open number", "I", "", true, 0, true, {}, 64},
      {"open number before no room", "A", "secunda.txt", true, 0, true, {}, 55},
      {"no room before missing file", "I", "secunda.txt", false, 167, false, {}, 14},
      {"input needs 168", "I", "secunda.txt", false, 167, true, {}, 14},
      {"input fits in 168", "I", "secunda.txt", false, 168, true, {}, 0},
      {"output needs 41", "O", "secunda.txt", false, 40, true, {}, 14},
      {"append fits in 41", "A", "secunda.txt", false, 41, true, {}, 0},
      {"missing input file", "I", "secunda.txt", false, {}, false, {}, 53},
      {"missing append file is made", "A", "secunda.txt", false, {}, false, {}, 0},
      {"missing output file is made", "O", "secunda.txt", false, {}, false, {}, 0},
      {"lower-case input", "i", "secunda.txt", false, {}, true, {}, 0},
      {"lower-case append", "a", "secunda.txt", false, {}, true, {}, 0},
      {"lower-case output", "o", "secunda.txt", false, {}, true, {}, 0},
      {"first letter counts", "Input", "secunda.txt", false, {}, true, {}, 0},
      {"file system failure", "A", "secunda.txt", false, {}, true, FileFailure::kPathNotFound, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer;
    if (c.file_exists) layer.fs.set_file("secunda.txt", "\"a\"\r\n");
    // This open needs room in the string space, so it must come before the space is cut down to
    // the row's amount. It uses another file so that only the number clashes.
    if (c.number_open) layer.files.open_file("A", 1, "other.txt", 128);
    if (c.free) layer.leave_free(*c.free);
    if (c.fault) layer.fs.fail_open(*c.fault);
    // Both baselines are taken after the set-up, so they include what number 1 holds in the rows
    // where it is already open.
    const std::size_t used = support::used(layer.space);
    const std::size_t handles = layer.fs.open_handles();

    EXPECT_EQ(error_of([&] { layer.files.open_file(c.mode, 1, c.file_name, 128); }), c.error);
    // A refused open must leave no trace, whichever check refused it. A successful one holds one
    // more handle until the close, which also returns the whole charge.
    if (c.error != 0) {
      EXPECT_EQ(support::used(layer.space), used);
      EXPECT_EQ(layer.fs.open_handles(), handles);
    } else {
      EXPECT_EQ(layer.fs.open_handles(), handles + 1);
      layer.files.close_file(1);
      EXPECT_EQ(support::used(layer.space), used);
      // In the rows without a file at the start, append and output must have made one by the time
      // they are closed.
      EXPECT_TRUE(layer.fs.file("secunda.txt").has_value());
    }
  }
}

// One table serves both the open and the write, because a kind of failure gives the same number
// wherever it happens. Two kinds share 51.
TEST(OpenFile, FailureKindsGiveTheirNumbers) {
  struct Case {
    FileFailure failure;
    int error;
  };
  const Case cases[] = {
      {FileFailure::kFileNotFound, 53},
      {FileFailure::kPathNotFound, 76},
      {FileFailure::kTooManyOpenFiles, 67},
      {FileFailure::kAccessDenied, 75},
      {FileFailure::kNotEnoughMemory, 7},
      {FileFailure::kNotSameDevice, 74},
      {FileFailure::kOtherFileSystemError, 51},
      {FileFailure::kDiskFull, 61},
      {FileFailure::kWriteProtected, 70},
      {FileFailure::kDriveNotReady, 71},
      {FileFailure::kDataError, 72},
      {FileFailure::kGeneralFailure, 57},
      {FileFailure::kOtherDeviceCondition, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Layer layer;
    // This fault is used up by the output open below. The append can then open under the same
    // number, which the failed open must have left free.
    layer.fs.fail_open(c.failure);
    EXPECT_EQ(error_of([&] { layer.files.open_file("O", 1, "secunda.txt", 128); }), c.error);
    // An append reaches the file at close, in one write: a failure to write it is told there.
    layer.files.open_file("A", 1, "secunda.txt", 128);
    layer.fs.fail_write(1, c.failure);
    // The line end gives the close two bytes to write; the test needs a write for the fault to
    // strike.
    EXPECT_EQ(error_of([&] {
                layer.files.end_written_line(1);
                layer.files.close_file(1);
              }),
              c.error);
  }
}

TEST(OpenFile, NamesReachTheFileSystemUpperCased) {
  Layer layer;
  layer.files.open_file("A", 1, "secunda.txt", 128);
  layer.files.close_file(1);
  layer.files.open_file("A", 1, "\xA0log-z.Txt", 128);  // code page 866 bytes stay as they are
  layer.files.close_file(1);
  // There is one entry for each open, so a name is looked up once. Only the Latin letters change
  // case: the byte A0 is a letter of code page 866, yet it passes as it is.
  EXPECT_EQ(layer.fs.located_names(), (std::vector<std::string>{"SECUNDA.TXT", "\xA0LOG-Z.TXT"}));
  EXPECT_EQ(layer.fs.names(), (std::vector<std::string>{"secunda.txt", "\xA0log-z.txt"}));
}

TEST(OpenFile, ModesOnTheFile) {
  {
    SCOPED_TRACE("append on a missing file makes it empty");
    Layer layer;
    layer.files.open_file("A", 1, "secunda.txt", 128);
    layer.files.close_file(1);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "");
  }
  {
    SCOPED_TRACE("append writes after the old bytes");
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"a\"\r\n");
    layer.files.open_file("A", 1, "secunda.txt", 128);
    layer.files.write_text_item(1, "b");
    layer.files.end_written_line(1);
    layer.files.close_file(1);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "\"a\"\r\n\"b\"\r\n");
  }
  {
    SCOPED_TRACE("output empties an existing file");
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"old\"\r\n");
    // No item is written between the open and the close, so an output file closed at once replaces
    // the old content with nothing.
    layer.files.open_file("O", 1, "secunda.txt", 128);
    layer.files.close_file(1);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "");
  }
  {
    SCOPED_TRACE("a read-only file cannot be written");
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"old\"\r\n");
    layer.fs.set_read_only("secunda.txt");
    // The refusal comes at the open for both writing modes, not at the close. Number 1 stays free
    // after each, which lets the input open succeed, and the refused output open has not emptied
    // the file.
    EXPECT_EQ(error_of([&] { layer.files.open_file("A", 1, "secunda.txt", 128); }), 75);
    EXPECT_EQ(error_of([&] { layer.files.open_file("O", 1, "secunda.txt", 128); }), 75);
    EXPECT_EQ(error_of([&] { layer.files.open_file("I", 1, "secunda.txt", 128); }), 0);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "\"old\"\r\n");
  }
}

TEST(OpenFile, BookkeepingIsHeldWhileOpen) {
  struct Case {
    const char* mode;
    std::size_t charge;
  };
  // The charges are the same ones that ChecksInOrder finds by leaving exactly enough room or one
  // byte less. They hold for the record length of 128 used here.
  const Case cases[] = {{"I", 168}, {"A", 41}, {"O", 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Layer layer;
    layer.fs.set_file("secunda.txt", "");
    const std::size_t before = support::used(layer.space);
    layer.files.open_file(c.mode, 1, "secunda.txt", 128);
    EXPECT_EQ(support::used(layer.space), before + c.charge);
    layer.files.close_file(1);
    EXPECT_EQ(support::used(layer.space), before);
  }
}

// A text is put between quotes unchanged, with a quote or line end inside it neither doubled nor
// escaped. A number is written without blanks around it and without a decimal point when it is
// whole.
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
      // The form is held under the file's name before the open and then written through the file
      // number. Output mode replaces what the append above left, so the file must hold the form
      // alone.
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
  // The items are only gathered so far; the file system has not been asked to write.
  EXPECT_EQ(layer.fs.write_count(), 0);
  layer.files.close_file(1);
  EXPECT_EQ(layer.fs.write_count(), 1);
  // The last number has no line end after it: the close adds none of its own, and a caller who
  // wants one must ask for it.
  EXPECT_EQ(layer.fs.file("secunda.txt"), "\"a\"\r\n\"ivan\"\r\n15");
}

TEST(WriteItems, QuoteInsideReadsBackAsTwoFields) {
  Layer layer;
  layer.files.open_file("O", 1, "secunda.txt", 128);
  layer.files.write_text_item(1, "a\"b");
  layer.files.end_written_line(1);
  layer.files.close_file(1);
  // The escapes spell "a"b" with a line end. An ASSERT is used because the next line dereferences
  // the result, which must not happen when the file is missing.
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
    // The value is refused with error 6 when the item is written, before the close, and the file
    // stays as empty as the open made it.
    EXPECT_EQ(error_of([&] { layer.files.write_number_item(1, value); }), 6);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "");
  }
}

TEST(FileNumbers, WrongDirectionOrNotOpen) {
  struct Case {
    const char* name;
    const char* mode;  // the mode file number 1 is open in, or null
    // The lambdas below capture nothing, so each converts to this plain function pointer and can
    // stand in the table.
    void (*use)(Files&);
  };
  const auto write_text = [](Files& f) { f.write_text_item(1, "a"); };
  const auto write_number = [](Files& f) { f.write_number_item(1, 1); };
  const auto line_end = [](Files& f) { f.end_written_line(1); };
  // The form is held first, so there is one to write and the refusal concerns the file number.
  const auto formed = [](Files& f) {
    f.hold_form("secunda.txt", "\"a\"\r\n");
    f.write_held_form(1);
  };
  const auto read = [](Files& f) { (void)f.read_text_field(1); };
  const auto at_end = [](Files& f) { (void)f.at_end_of_data(1); };
  const Case cases[] = {
      {"text to input", "I", write_text},
      {"number to input", "I", write_number},
      {"line end to input", "I", line_end},
      {"formed lines to input", "I", formed},
      {"read from append", "A", read},
      {"read from output", "O", read},
      {"end of append", "A", at_end},
      {"end of output", "O", at_end},
      {"write to closed", nullptr, write_text},
      {"number to closed", nullptr, write_number},
      {"line end to closed", nullptr, line_end},
      {"formed lines to closed", nullptr, formed},
      {"read from closed", nullptr, read},
      {"end of closed", nullptr, at_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"a\"\r\n");
    // A row without a mode leaves number 1 closed. A closed number and one open in the wrong
    // direction give the same error, 54.
    if (c.mode != nullptr) layer.files.open_file(c.mode, 1, "secunda.txt", 128);
    const int writes = layer.fs.write_count();
    EXPECT_EQ(error_of([&] { c.use(layer.files); }), 54);
    EXPECT_EQ(layer.fs.write_count(), writes);
  }
}

TEST(FileNumbers, CloseOfANumberNotOpenDoesNothing) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "\"a\"\r\n");
  layer.files.open_file("I", 1, "secunda.txt", 128);
  const std::size_t used = support::used(layer.space);
  // Unlike reading or writing, closing a number that is not open is no error, so a caller may
  // close twice or close without knowing whether the open succeeded.
  EXPECT_EQ(error_of([&] { layer.files.close_file(2); }), 0);
  EXPECT_EQ(support::used(layer.space), used);
  EXPECT_EQ(layer.files.read_text_field(1), "a");  // number 1 stayed open
  layer.files.close_file(1);
  EXPECT_EQ(error_of([&] { layer.files.close_file(1); }), 0);
  EXPECT_EQ(layer.fs.open_handles(), 0u);
}

TEST(FileNumbers, SeveralNumbersAtOnce) {
  Layer layer;
  layer.fs.set_file("in.txt", "\"a\"\r\n");
  layer.files.open_file("I", 1, "in.txt", 128);
  layer.files.open_file("A", 2, "out.txt", 128);
  // The text just read is copied within this statement, while the temporary that holds it is still
  // alive.
  layer.files.write_text_item(2, std::string(layer.files.read_text_field(1).view()));
  // Closing number 2 must not disturb the reading position of number 1, which is asked for right
  // after.
  layer.files.close_file(2);
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  layer.files.close_file(1);
  EXPECT_EQ(layer.fs.file("out.txt"), "\"a\"");
}

// The tick rewrite of the usage log as the application makes it.
const std::string kOldLog = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n14\r\n";
// Both logs are 46 bytes long and differ only in the byte at offset 43, where 14 becomes 15. The
// equal length matters to the failure tests below, which add a line to the old log to get the
// other case.
const std::string kNewLog = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n15\r\n";
// The items of an output file reach the file system in one write, at close.
constexpr int kRewriteWrites = 1;

// It opens, writes six lines and closes under number 1, and lets an error pass to the caller. With
// so few bytes a failed write or commit shows only in the last call, close_file.
void rewrite(Files& files) {
  files.open_file("O", 1, "secunda.txt", 128);
  for (const char* line : {"~~~~~~~~~~", "ivan", "01.02.2006"}) {
    files.write_text_item(1, line);
    files.end_written_line(1);
  }
  for (const double value : {0.0, 1.0, 15.0}) {
    files.write_number_item(1, value);
    files.end_written_line(1);
  }
  files.close_file(1);
}

TEST(Rewrite, CompletedRewrite) {
  Layer layer;
  layer.fs.set_file("secunda.txt", kOldLog);
  const std::size_t used = support::used(layer.space);
  rewrite(layer.files);
  EXPECT_EQ(layer.fs.file("secunda.txt"), kNewLog);
  // Twelve calls for items and line ends still make a single write.
  EXPECT_EQ(layer.fs.write_count(), kRewriteWrites);
  EXPECT_EQ(support::used(layer.space), used);
}

TEST(Rewrite, FailedWriteLeavesTheOldFileWhole) {
  struct Fault {
    // Without a value the write reports success but takes only bytes_taken bytes. The layer has to
    // notice the shortfall itself and raise 61, even when 45 of the 46 bytes were taken.
    std::optional<FileFailure> failure;
    std::size_t bytes_taken;
    int error;
  };
  const Fault faults[] = {
      {FileFailure::kDiskFull, 0, 61},
      {FileFailure::kDiskFull, 1, 61},
      {std::nullopt, 0, 61},  // fewer bytes taken, no failure reported
      {std::nullopt, kNewLog.size() - 1, 61},
      {FileFailure::kDataError, 0, 72},
  };
  // The old log of the new one's length takes one write over its changed byte; one of another
  // length, a new file written whole.
  for (const std::string& old_log : {kOldLog, kOldLog + "0\r\n"}) {
    // The old log of equal length keeps the three rows that take no bytes, the longer one all
    // five. With the two ways of ending this makes 16 runs, each on a layer of its own.
    for (const Fault& fault : faults) {
      if (old_log == kOldLog && fault.bytes_taken > 0) continue;  // the one byte is taken whole
      for (int nth = 1; nth <= kRewriteWrites; ++nth) {
        for (const bool program_ends : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << old_log.size() << " bytes before, error " << fault.error << ", taken "
                       << fault.bytes_taken << ", write " << nth
                       << (program_ends ? ", program ends" : ", closed"));
          Layer layer;
          layer.fs.set_file("secunda.txt", old_log);
          const std::size_t used = support::used(layer.space);
          // Set after the old log is in place and before the rewrite, so that the count covers the
          // rewrite's own writes.
          layer.fs.fail_write(nth, fault.failure, fault.bytes_taken);
          EXPECT_EQ(error_of([&] { rewrite(layer.files); }), fault.error);
          // The write that failed was the last to bring new bytes: any after it put old ones
          // back.
          int writes = 0;
          for (const fakes::Call& call : layer.fs.calls()) {
            // The counter goes up only for writes, because the first condition skips other calls
            // before it is reached. Writes up to the failed one are passed over and later ones are
            // checked.
            if (call.kind != fakes::Call::Kind::kWrite || ++writes <= nth) continue;
            // Each later write must carry the bytes the old log had at the same offset. An offset
            // past the old log's end would make substr throw and fail the test.
            EXPECT_EQ(call.bytes, old_log.substr(call.offset, call.bytes.size()));
          }
          // The error has already been raised by the close inside rewrite. Closing again, by
          // number or all at once, must neither raise a new error nor finish the failed rewrite.
          if (program_ends) {
            layer.files.close_all();
          } else {
            layer.files.close_file(1);
          }
          EXPECT_EQ(layer.fs.file("secunda.txt"), old_log);
          // The old log must be the only name left: a new file begun beside it has to be gone.
          EXPECT_EQ(layer.fs.names(), std::vector<std::string>{"secunda.txt"});
          EXPECT_EQ(layer.fs.open_handles(), 0u);
          EXPECT_EQ(support::used(layer.space), used);
        }
      }
    }
  }
}

TEST(Rewrite, AFileLongerThanTheGatherLimitIsSentInPieces) {
  Layer layer;
  const std::string line(250, 'q');
  // A line takes 254 bytes: 250 letters, two quotes, CR and LF. The division rounds down and one
  // line is added, so the total passes twice the limit by at most one line.
  const std::size_t lines = 2 * FileStore::kGatherLimit / (line.size() + 4) + 1;
  layer.files.open_file("O", 1, "secunda.txt", 128);
  for (std::size_t i = 0; i < lines; ++i) {
    layer.files.write_text_item(1, line);
    layer.files.end_written_line(1);
  }
  // Pieces of at least the limit are sent as they fill, the rest at close.
  const int before_close = layer.fs.write_count();
  // The total is just over twice the limit, so at least one piece must have been sent already, and
  // no more than two can have been filled.
  EXPECT_GE(before_close, 1);
  EXPECT_LE(before_close, 2);
  layer.files.close_file(1);
  // Exactly one more write sends the rest, and the size checked next shows that no piece was lost
  // or sent twice.
  EXPECT_EQ(layer.fs.write_count(), before_close + 1);
  EXPECT_EQ(layer.fs.file("secunda.txt")->size(), lines * (line.size() + 4));
}

TEST(Rewrite, DiskFullBySize) {
  Layer layer;
  // Of another length, the new log is a new file, which needs room beside the old one.
  const std::string old_log = kOldLog + "0\r\n";
  layer.fs.set_file("secunda.txt", old_log);
  // The old log has 49 bytes, so the limit is 69. The new log of 46 would fit alone, but both
  // together need 95.
  layer.fs.set_size_limit(old_log.size() + 20);
  EXPECT_EQ(error_of([&] { rewrite(layer.files); }), 61);
  // Closing everything after the failure must not bring the unfinished log into place.
  layer.files.close_all();
  EXPECT_EQ(layer.fs.file("secunda.txt"), old_log);
}

TEST(Rewrite, FailedCommitLeavesTheOldFileWhole) {
  struct Case {
    FileFailure failure;
    int error;
  };
  const Case cases[] = {{FileFailure::kDiskFull, 61},
                        {FileFailure::kDataError, 72},
                        {FileFailure::kAccessDenied, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Layer layer;
    layer.fs.set_file("secunda.txt", kOldLog);
    const std::size_t used = support::used(layer.space);
    // Here the write itself succeeds and the fault comes one step later. It strikes once, so the
    // second rewrite on the same layer can complete.
    layer.fs.fail_commit(c.failure);
    EXPECT_EQ(error_of([&] { rewrite(layer.files); }), c.error);
    EXPECT_EQ(layer.fs.file("secunda.txt"), kOldLog);
    // Checked with no further close: the failed close_file has already returned the charge and the
    // handle by itself, though it raised an error.
    EXPECT_EQ(support::used(layer.space), used);
    EXPECT_EQ(layer.fs.open_handles(), 0u);
    rewrite(layer.files);  // the number is free again
    EXPECT_EQ(layer.fs.file("secunda.txt"), kNewLog);
  }
}

// Three numbers are open in the three modes when all are closed. An output file replaces the old
// one only when it is closed by its number, so here its text is dropped, while the append's
// gathered bytes are still written.
TEST(CloseAll, OutputIsDroppedOthersAreClosed) {
  Layer layer;
  layer.fs.set_file("secunda.txt", kOldLog);
  const std::size_t used = support::used(layer.space);
  layer.files.open_file("O", 1, "secunda.txt", 128);
  layer.files.write_text_item(1, "half");
  layer.files.open_file("A", 2, "other.txt", 128);
  layer.files.write_text_item(2, "kept");
  // An input file must exist before it is opened, while the append above makes its own.
  layer.fs.set_file("in.txt", "");
  layer.files.open_file("I", 3, "in.txt", 128);
  layer.files.close_all();
  EXPECT_EQ(layer.fs.file("secunda.txt"), kOldLog);
  EXPECT_EQ(layer.fs.file("other.txt"), "\"kept\"");
  EXPECT_EQ(layer.fs.open_handles(), 0u);
  // The baseline was taken before the three opens, so all their charges must have come back, the
  // dropped output's included.
  EXPECT_EQ(support::used(layer.space), used);
  // Number 1 no longer names a file, so this close does nothing and cannot commit the dropped text
  // late.
  EXPECT_EQ(error_of([&] { layer.files.close_file(1); }), 0);
}

}  // namespace
}  // namespace files
