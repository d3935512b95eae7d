// Tests of the sequential file layer's opening: the checks an open makes and in which order,
// what each mode does to the file, the names the file system is given and the room an open
// file holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files_layer.hpp"
#include "support/string_space.hpp"

namespace files_test {
namespace {

// The order is mode (54), name (64), number already open (55), room (14), then the file itself (53
// or 76). Rows that break several rules at once prove it: an empty name with number 1 open and no
// space free gives 64, not 55 or 14.
TEST(OpenFile, ChecksInOrder) {
  struct Case {
    const char* name;
    std::string mode;
    std::string file_name;
    bool number_open;                 // file number 1 already names an open file
    // An empty value leaves the space as it is, while 0 really leaves no byte free.
    std::optional<std::size_t> free;  // string space left free before the open
    bool file_exists;
    std::optional<FileFailure> fault;  // the file system's open fails so
    int error;
  };
  // The room limits are tried from both sides: input fails with 167 bytes free and fits in 168,
  // output fails with 40 and append fits in 41.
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
    // This open must come before the space is used up, or it would itself fail with 14. It names
    // another file, so the row's own file stays as file_exists set it.
    if (c.number_open) layer.files.open_file("A", 1, "other.txt", 128);
    if (c.free) layer.leave_free(*c.free);
    if (c.fault) layer.fs.fail_open(*c.fault);
    // Both counts are taken after the setup, so they include what other.txt holds when number 1 is
    // already open.
    const std::size_t used = support::used(layer.space);
    const std::size_t handles = layer.fs.open_handles();

    EXPECT_EQ(error_of([&] { layer.files.open_file(c.mode, 1, c.file_name, 128); }), c.error);
    // A refused open must leave no room taken and no handle behind. This matters most for 53 and
    // 76, which are found after the room check has passed.
    if (c.error != 0) {
      EXPECT_EQ(support::used(layer.space), used);
      EXPECT_EQ(layer.fs.open_handles(), handles);
    } else {
      EXPECT_EQ(layer.fs.open_handles(), handles + 1);
      layer.files.close_file(1);
      EXPECT_EQ(support::used(layer.space), used);
      // This holds both for a file that was there before and for one the open had to make.
      EXPECT_TRUE(layer.fs.file("secunda.txt").has_value());
    }
  }
}

// Each kind of failure must give the same number whether an open meets it or the close of an
// append does. Two kinds share 51.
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
    // The fault strikes one open only. The append below then succeeds on the same number, which
    // the failed open left free.
    layer.fs.fail_open(c.failure);
    EXPECT_EQ(error_of([&] { layer.files.open_file("O", 1, "secunda.txt", 128); }), c.error);
    // An append reaches the file at close, in one write: a failure to write it is told there.
    layer.files.open_file("A", 1, "secunda.txt", 128);
    layer.fs.fail_write(1, c.failure);
    // The line end gives the close something to write. Both calls sit in one action, so the number
    // is caught whichever of them raises it.
    EXPECT_EQ(error_of([&] {
                layer.files.end_written_line(1);
                layer.files.close_file(1);
              }),
              c.error);
  }
}

// The escape \xA0 ends before the letter l, which is no hex digit. That byte is a small Cyrillic
// letter in code page 866, whose capital is 0x80, so leaving it alone shows that the upper-casing
// does not reach it.
TEST(OpenFile, NamesReachTheFileSystemUpperCased) {
  Layer layer;
  layer.files.open_file("A", 1, "secunda.txt", 128);
  layer.files.close_file(1);
  layer.files.open_file("A", 1, "\xA0log-z.Txt", 128);  // code page 866 bytes stay as they are
  layer.files.close_file(1);
  // The first list holds the names as the layer passed them; the second shows the fake file system
  // listing its files in lower case.
  EXPECT_EQ(layer.fs.located_names(), (std::vector<std::string>{"SECUNDA.TXT", "\xA0LOG-Z.TXT"}));
  EXPECT_EQ(layer.fs.names(), (std::vector<std::string>{"secunda.txt", "\xA0log-z.txt"}));
}

TEST(OpenFile, ModesOnTheFile) {
  {
    SCOPED_TRACE("append on a missing file makes it empty");
    Layer layer;
    layer.files.open_file("A", 1, "secunda.txt", 128);
    layer.files.close_file(1);
    // A missing file would give an empty optional, which is not equal to an empty string, so this
    // also proves the file was made.
    EXPECT_EQ(layer.fs.file("secunda.txt"), "");
  }
  {
    SCOPED_TRACE("append writes after the old bytes");
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"a\"\r\n");
    layer.files.open_file("A", 1, "secunda.txt", 128);
    layer.files.write_text_item(1, "b");
    // The text item writes only the quoted text; the CR LF comes from this call.
    layer.files.end_written_line(1);
    layer.files.close_file(1);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "\"a\"\r\n\"b\"\r\n");
  }
  {
    SCOPED_TRACE("output empties an existing file");
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"old\"\r\n");
    layer.files.open_file("O", 1, "secunda.txt", 128);
    // Nothing is written in between, so opening for output and closing is enough to lose the old
    // bytes.
    layer.files.close_file(1);
    EXPECT_EQ(layer.fs.file("secunda.txt"), "");
  }
  {
    SCOPED_TRACE("a read-only file cannot be written");
    Layer layer;
    layer.fs.set_file("secunda.txt", "\"old\"\r\n");
    layer.fs.set_read_only("secunda.txt");
    EXPECT_EQ(error_of([&] { layer.files.open_file("A", 1, "secunda.txt", 128); }), 75);
    EXPECT_EQ(error_of([&] { layer.files.open_file("O", 1, "secunda.txt", 128); }), 75);
    // Number 1 is still free after the two refusals, or this open would give 55. Reading a
    // read-only file is allowed.
    EXPECT_EQ(error_of([&] { layer.files.open_file("I", 1, "secunda.txt", 128); }), 0);
    // The refused output open must not have emptied the file.
    EXPECT_EQ(layer.fs.file("secunda.txt"), "\"old\"\r\n");
  }
}

// The charges are the same 168 and 41 bytes that ChecksInOrder finds as the least room an open
// needs. They are taken at the open and given back in full at the close.
TEST(OpenFile, BookkeepingIsHeldWhileOpen) {
  struct Case {
    const char* mode;
    std::size_t charge;
  };
  const Case cases[] = {{"I", 168}, {"A", 41}, {"O", 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Layer layer;
    // The file must exist for the input row, and it is empty so that no content can play a part in
    // the charge.
    layer.fs.set_file("secunda.txt", "");
    const std::size_t before = support::used(layer.space);
    layer.files.open_file(c.mode, 1, "secunda.txt", 128);
    EXPECT_EQ(support::used(layer.space), before + c.charge);
    layer.files.close_file(1);
    EXPECT_EQ(support::used(layer.space), before);
  }
}

}  // namespace
}  // namespace files_test
