// Tests of the sequential file layer's file numbers: a number used in the wrong direction or not
// open, a close of a number not open, and several numbers open at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/text.hpp"
#include "files_layer.hpp"
#include "support/string_space.hpp"

namespace files_test {
namespace {

// Every row expects error 54 and no write, whether number 1 is open the wrong way or not open at
// all. A new layer for each row keeps the file, the open number and the held form of one row out
// of the next.
TEST(FileNumbers, WrongDirectionOrNotOpen) {
  struct Case {
    const char* name;
    const char* mode;  // the mode file number 1 is open in, or null
    void (*use)(Files&);
  };
  // These lambdas capture nothing, so they convert to the plain function pointer in Case.
  const auto write_text = [](Files& f) { f.write_text_item(1, "a"); };
  const auto write_number = [](Files& f) { f.write_number_item(1, 1); };
  const auto line_end = [](Files& f) { f.end_written_line(1); };
  // The form is held first, which needs no open number, so the refusal is left to the write of it.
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
    if (c.mode != nullptr) layer.files.open_file(c.mode, 1, "secunda.txt", 128);
    // Counted after the open, so that only writes made by the refused action can change it.
    const int writes = layer.fs.write_count();
    EXPECT_EQ(error_of([&] { c.use(layer.files); }), 54);
    EXPECT_EQ(layer.fs.write_count(), writes);
  }
}

TEST(FileNumbers, CloseOfANumberNotOpenDoesNothing) {
  Layer layer;
  layer.fs.set_file("secunda.txt", "\"a\"\r\n");
  layer.files.open_file("I", 1, "secunda.txt", 128);
  // This includes the room held by number 1, so a close of number 2 that gave back the wrong room
  // would show.
  const std::size_t used = support::used(layer.space);
  EXPECT_EQ(error_of([&] { layer.files.close_file(2); }), 0);
  EXPECT_EQ(support::used(layer.space), used);
  EXPECT_EQ(layer.files.read_text_field(1), "a");  // number 1 stayed open
  layer.files.close_file(1);
  // A second close of the same number is as harmless as closing one never opened.
  EXPECT_EQ(error_of([&] { layer.files.close_file(1); }), 0);
  EXPECT_EQ(layer.fs.open_handles(), 0u);
}

// A field goes from an input file to an append file while both are open.
TEST(FileNumbers, SeveralNumbersAtOnce) {
  Layer layer;
  layer.fs.set_file("in.txt", "\"a\"\r\n");
  layer.files.open_file("I", 1, "in.txt", 128);
  layer.files.open_file("A", 2, "out.txt", 128);
  layer.files.write_text_item(2, std::string(layer.files.read_text_field(1).view()));
  layer.files.close_file(2);
  // Reading the quoted field also took the CR LF after it, so nothing is left.
  EXPECT_TRUE(layer.files.at_end_of_data(1));
  layer.files.close_file(1);
  // No line end follows the text, because end_written_line was not called.
  EXPECT_EQ(layer.fs.file("out.txt"), "\"a\"");
}

}  // namespace
}  // namespace files_test
