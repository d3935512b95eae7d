// Appending where the data ends: a log ending at an end-of-file mark or without its last line
// end gets its new lines where they are read back, and a failed start is reported.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/cp866.hpp"
#include "core/run_time_error.hpp"
#include "fakes/fake_file_system.hpp"
#include "files/files.hpp"

namespace files {
namespace {

const std::string kMark(1, core::kEofMark);
const std::string kRecord = "\"ivan\"\r\n0\r\n15\r\n";
const std::string kAppended = "\"new\"\r\n";

struct Layer {
  fakes::FakeFileSystem fs;
  core::StringSpace space;
  Files files{fs, space};

  // The append of one text line, as a record header is appended.
  void append_line() {
    files.open_file("A", 1, "secunda.txt", 128);
    files.write_text_item(1, "new");
    files.end_written_line(1);
    files.close_file(1);
  }

  std::vector<std::string> fields() {
    std::vector<std::string> out;
    files.open_file("I", 1, "secunda.txt", 128);
    while (!files.at_end_of_data(1)) out.emplace_back(files.read_text_field(1).view());
    files.close_file(1);
    return out;
  }
};

TEST(AppendAtTheDataEnd, NewLinesAreReadBackAsLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // the file after the append
  };
  const Case cases[] = {
      {"ends with a line end", kRecord, kRecord + kAppended},
      {"empty", "", kAppended},
      {"last line without its line end", kRecord + "40", kRecord + "40\r\n" + kAppended},
      {"quoted last line without its line end", kRecord + "\"x\"",
       kRecord + "\"x\"\r\n" + kAppended},
      {"blanks after the last line end", kRecord + "  ", kRecord + "  " + kAppended},
      {"a mark at the end", kRecord + kMark, kRecord + kAppended},
      {"a mark and lines after it", kRecord + kMark + "\"lost\"\r\n", kRecord + kAppended},
      {"a mark after a line without its end", kRecord + "40" + kMark,
       kRecord + "40\r\n" + kAppended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer;
    layer.fs.set_file("secunda.txt", c.before);
    layer.append_line();
    EXPECT_EQ(layer.fs.file("secunda.txt"), c.after);
    // The appended line is the last one read back.
    const std::vector<std::string> fields = layer.fields();
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back(), "new");
  }
}

TEST(AppendAtTheDataEnd, AnAppendWithoutWritesLeavesTheFileAlone) {
  Layer layer;
  const std::string before = kRecord + "40" + kMark + "tail";
  layer.fs.set_file("secunda.txt", before);
  layer.files.open_file("A", 1, "secunda.txt", 128);  // as the statistics view makes sure
  layer.files.close_file(1);
  EXPECT_EQ(layer.fs.file("secunda.txt"), before);
}

TEST(AppendAtTheDataEnd, AnAppendThatNeverOpenedTouchesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
  };
  for (const Case& c : {Case{"read-only log", kRecord}, Case{"no log", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Layer layer;
    if (c.before) {
      layer.fs.set_file("secunda.txt", *c.before);
      layer.fs.set_read_only("secunda.txt");
    } else {
      layer.fs.fail_open(platform::FileFailure::kAccessDenied);
    }
    int error = 0;
    try {
      layer.append_line();
    } catch (const core::RunTimeError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, 75);
    EXPECT_EQ(layer.fs.file("secunda.txt"), c.before);
  }
}

TEST(AppendAtTheDataEnd, AFullDiskDuringTheAppendIsReported) {
  for (std::size_t taken = 0; taken < kAppended.size(); ++taken) {
    SCOPED_TRACE(taken);
    Layer layer;
    const std::string before = kRecord + "40" + kMark + "tail";
    layer.fs.set_file("secunda.txt", before);
    // The line end the append adds first fits; of the appended line only `taken` bytes do.
    layer.fs.set_size_limit(kRecord.size() + 4 + taken);
    int error = 0;
    try {
      layer.append_line();
    } catch (const core::RunTimeError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, 61);
  }
}

}  // namespace
}  // namespace files
