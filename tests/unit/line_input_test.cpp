// The line editor and the field rules of the typed line.
#include <gtest/gtest.h>

#include <string>

#include "core/run_time_error.hpp"
#include "fakes/screen_fixture.hpp"
#include "support/line_input_access.hpp"
#include "support/string_space.hpp"

namespace {

using console::Cursor;
using Kind = platform::Key::Kind;

// Tests queue keys on the fake device, let read_input_line() consume them up to Enter, then look
// at the screen or take fields from the line. Clearing first makes the echo start on row 1.
class LineInputTest : public ::testing::Test, protected fakes::ScreenFixture {
 protected:
  void SetUp() override { screen.clear_screen(); }
  // Copies the characters out, because the Text is a temporary that is gone once this returns.
  std::string text_field() { return std::string(input.take_text_field().view()); }
};

TEST_F(LineInputTest, EditingKeysBuildTheTypedLine) {
  struct Case {
    std::string keys;  // '\b' Backspace, '\x1b' Esc
    std::string line;
  };
  // The Esc literal is split before "ab" because a and b are hex digits and would otherwise be
  // read as part of the \x1b escape.
  const Case cases[] = {
      {"exit", "exit"},
      {"exiq\bt", "exit"},
      {"\b\bab", "ab"},  // Backspace on an empty line does nothing
      {"\x1b"
       "ab",
       "ab"},               // nor does Esc
      {"abc\x1bxy", "xy"},  // Esc rubs out the whole line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    device.type(c.keys + "\r");
    input.read_input_line("ok ", false);
    EXPECT_EQ(support::typed_line_of(input), c.line);
  }
}

TEST_F(LineInputTest, LeftArrowRubsOutAndOtherKeysAreIgnored) {
  device.type("ab");
  device.press({Kind::kLeft, 0});
  device.press({Kind::kOther, 0});  // Tab, Delete, Up, F-keys, a Cyrillic letter
  // A character key with a code above 127 is dropped like the others, neither stored nor echoed.
  device.press({Kind::kCharacter, 200});
  device.type("c\r");
  input.read_input_line("", false);
  EXPECT_EQ(support::typed_line_of(input), "ac");
  EXPECT_EQ(row(1), "ac");
  EXPECT_EQ(screen.cursor(), (Cursor{2, 1}));
}

TEST_F(LineInputTest, PromptQuestionMarkAndEchoThenOneLineEnd) {
  device.type("12\r");
  // With true, "? " follows the prompt; the answer is echoed right after it on the same row.
  input.read_input_line("start", true);
  EXPECT_EQ(row(1), "start? 12");
  EXPECT_EQ(screen.cursor(), (Cursor{2, 1}));
  EXPECT_FALSE(screen.input_cursor_shown());
  EXPECT_EQ(input.take_number_field(), 12);
}

TEST_F(LineInputTest, The256thCharacterIsIgnored) {
  // Of the 300 only 255 are kept, and Backspace then removes a kept one, leaving 254. Ignored
  // characters leave nothing to rub out.
  device.type(std::string(300, 'x') + "\b\r");
  input.read_input_line("", false);
  EXPECT_EQ(support::typed_line_of(input), std::string(254, 'x'));
}

TEST_F(LineInputTest, BackspaceAndEscWorkBackAcrossAWrappedRow) {
  screen.locate(24, 1);
  // 2 + 83 characters less 4 rubbed out leave 81, one more than a row of 80 holds.
  device.type("ok" + std::string(83, 'w') + "\b\b\b\b");
  // Runs when the queued keys are used up, with the line still open, so the screen can be checked
  // in the middle of editing.
  device.on_keys_exhausted = [this] {
    // 81 characters left: the line wrapped from row 24 (scrolled to 23) onto row 24.
    EXPECT_EQ(row(23), "ok" + std::string(78, 'w'));
    EXPECT_EQ(row(24), "w");
    EXPECT_EQ(screen.cursor(), (Cursor{24, 2}));
    device.on_keys_exhausted = nullptr;
    // The second Backspace has to cross from row 24 back to row 23; Esc then clears the 79
    // characters left, and Enter ends an empty line.
    device.type("\b\b\x1b\r");
  };
  input.read_input_line("", false);
  EXPECT_EQ(support::typed_line_of(input), "");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "");
}

TEST_F(LineInputTest, EchoedBackspaceAtColumn80DoesNotScroll) {
  // The a lands in column 79 and the b in column 80, the last one, so echoing the b wraps on the
  // bottom row.
  screen.locate(24, 79);
  device.type("ab\b\r");
  input.read_input_line("", false);
  // One scroll from the wrap of the echo; the rub-out at column 80 of row 23 scrolls nothing and
  // Enter there only moves down.
  EXPECT_EQ(screen.scroll_count(), 1u);
  EXPECT_EQ(screen.cursor(), (Cursor{24, 1}));
  EXPECT_EQ(support::typed_line_of(input), "a");
}

TEST_F(LineInputTest, EndOfInputEndsTheProgramLikeClosingTheConsole) {
  // No Enter is queued, so the keys run out while the line is unfinished.
  device.type("ab");
  EXPECT_THROW(input.read_input_line("", false), core::InputClosed);
}

TEST_F(LineInputTest, TextFields) {
  struct Case {
    std::string line;
    std::string first;
    std::string second;
  };
  // Leading blanks are skipped but trailing ones are kept unless the field is quoted. A closing
  // quote ends the field even without a comma, so in "q"x,y the second field is x. Past the end of
  // the line fields are empty.
  const Case cases[] = {
      {"", "", ""},
      {"  exit", "exit", ""},
      {"exit  ", "exit  ", ""},
      {"exit,now", "exit", "now"},
      {"\"statistika\"", "statistika", ""},
      {"\"a,b\"  c", "a,b", "c"},
      {"\"open ended", "open ended", ""},
      {"\"q\"x,y", "q", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    device.type(c.line + "\r");
    input.read_input_line("", false);
    EXPECT_EQ(text_field(), c.first);
    EXPECT_EQ(text_field(), c.second);
  }
}

TEST_F(LineInputTest, NumberFieldsNeverFail) {
  struct Case {
    std::string line;
    double value;
  };
  // The longest leading number counts and the rest of the field is skipped. A comma ends the
  // field, so "1,5" gives 1, not one and a half.
  const Case cases[] = {{"", 0},      {"abc", 0},    {"12abc", 12}, {"1,5", 1},
                        {"1.5", 1.5}, {"  -3 ", -3}, {"1E39", 1e39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    device.type(c.line + "\r");
    input.read_input_line("", false);
    EXPECT_EQ(input.take_number_field(), c.value);
  }
  device.type("1 , 5\r");
  input.read_input_line("", false);
  EXPECT_EQ(input.take_number_field(), 1);
  EXPECT_EQ(input.take_number_field(), 5);
}

TEST_F(LineInputTest, TextFieldsAreChargedToTheStringSpace) {
  device.type("ivan\r");
  input.read_input_line("", false);
  // Measured after the line is read, so the difference is the cost of taking the field alone.
  const std::size_t before = support::used(strings);
  core::Text name = input.take_text_field();
  EXPECT_EQ(support::used(strings), before + 12);
}

}  // namespace
