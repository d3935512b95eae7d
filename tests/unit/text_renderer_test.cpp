// Text renderer: the model through a fake terminal into libvterm, compared cell by cell.
#include "terminal/text_renderer.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <functional>
#include <string>

#include "core/cp866.hpp"
#include "fakes/fake_console_device.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"

namespace {

using console::kColumns;
using console::kRows;

// A terminal emulator that takes our bytes and shows what a user would see.
class Emulator {
 public:
  // Makes a libvterm terminal of the given size, by default that of the console screen. UTF-8 is
  // switched on before any byte is fed, and the hard reset comes last, so that the screen starts
  // blank with the callbacks already in place.
  Emulator(int rows = kRows, int columns = kColumns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm takes a plain function pointer, so the lambda captures nothing and finds its
    // Emulator through the user pointer. Returning 1 tells libvterm that the property was handled.
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Emulator*>(user)->cursor_visible_ = value->boolean != 0;
      return 1;
    };
    // libvterm keeps both pointers instead of copying the callbacks, so callbacks_ and this object
    // must stay where they are as long as vt_ lives.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  // Freeing the terminal frees its screen and state layers too, so screen_ needs no release of its
  // own.
  ~Emulator() { vterm_free(vt_); }
  // A copy would free vt_ twice, and libvterm would go on reporting to the first object.
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The parser's state lives in vt_, so colours, cursor and scroll region carry over from one feed
  // to the next, as on a real terminal.
  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }

  // Rows and columns count from 1 here, as in the console model, and from 0 in libvterm: cell(1,
  // 1) reads position 0, 0.
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  char32_t character(int row, int column) const {
    // libvterm gives 0 for a cell that is erased or was never written; it looks blank, so it is
    // compared as a space.
    const uint32_t c = cell(row, column).chars[0];
    return c == 0 ? U' ' : static_cast<char32_t>(c);
  }
  // Read from the state layer, which holds the position even while the cursor is hidden, and
  // turned back to counting from 1.
  console::Cursor cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  // Changed only by the settermprop callback.
  bool cursor_visible_ = true;
};

// The palette index a terminal shows for a PC colour number.
int ansi_index(int pc_colour) {
  // PC colours have blue in bit 0 and red in bit 2, ANSI colours the other way round: 1 becomes 4,
  // 4 becomes 1, 6 becomes 3, while 0, 2, 5 and 7 stay. Bit 3 makes the colour bright in both, so
  // yellow, 14, gives 8 + 3 = 11.
  constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (pc_colour & 8) + kOrder[pc_colour & 7];
}

// The order of the members matters: screen is built from pixels and device, so both must be
// constructed before it and destroyed after it.
struct Model {
  fakes::FakeConsoleDevice device;
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, device};
};

// Joins the model, the renderer and the emulator into one path. The terminal is declared before
// the renderer that is built on it, and the emulator has the default size, 25 rows of 80.
struct Rig : Model {
  fakes::FakeTerminal terminal;
  terminal::TextRenderer renderer{terminal, "UTF-8"};
  Emulator emulator;

  // One flush; its bytes go to the emulator. Gives them.
  std::string flush() {
    // Cleared first, so that the bytes fed and returned are those of this flush alone; tests
    // measure their length.
    terminal.clear_output();
    renderer.flush(screen);
    // No write at all is allowed too, as when nothing changed.
    EXPECT_LE(terminal.writes().size(), 1u) << "one write per flush";
    emulator.feed(terminal.output());
    return terminal.output();
  }
};

// Every cell the program wrote shows its character and colours; every other cell shows what
// `unknown(row, column)` says the terminal had there.
void expect_shows_model(const Emulator& emulator, const console::Screen& screen,
                        const std::function<char32_t(int, int)>& unknown) {
  // After five wrong characters the comparison stops, on the later rows as well, so a picture
  // shifted by one row does not bury the log. Wrong colours are not counted.
  int mismatches = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns && mismatches < 5; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
      const console::Cell& cell = screen.cell(row, column);
      const VTermScreenCell shown = emulator.cell(row, column);
      // The callback is asked only about cells the program has not written, so it may return
      // anything for the others.
      const char32_t expected =
          cell.known ? core::kCp866ToUnicode[cell.byte] : unknown(row, column);
      const char32_t got = emulator.character(row, column);
      if (got != expected) {
        ADD_FAILURE() << "shows U+" << std::hex << static_cast<uint32_t>(got) << ", wants U+"
                      << static_cast<uint32_t>(expected);
        ++mismatches;
        continue;
      }
      // An unwritten cell has no colours in the model to compare with.
      if (!cell.known) continue;
      // The colour is a union, so idx means something only once the type is known to be indexed. A
      // failed ASSERT leaves this helper, not the test that called it.
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown.bg));
      EXPECT_EQ(shown.bg.indexed.idx, ansi_index(cell.colour.background));
      // A space shows neither its foreground nor its blinking, so the renderer may leave them as
      // they were; only the background must match.
      if (cell.byte != ' ') {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown.fg));
        EXPECT_EQ(shown.fg.indexed.idx, ansi_index(cell.colour.foreground));
        EXPECT_EQ(shown.attrs.blink != 0, cell.colour.blink);
      }
    }
  }
}

// Outside escape sequences, no control byte and no DEL: only ESC-introduced sequences.
void expect_no_raw_controls(std::string_view out) {
  // Walks the bytes once, stepping over whole escape sequences, so that their parameters are not
  // taken for text.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      if (out[i + 1] == '[') {
        std::size_t j = i + 2;
        // A sequence after ESC [ runs to its first byte from 0x40 to 0x7E, and only bytes
        // 0x20-0x3F may come before that. For "\x1b[1;24r" j starts on the 1 and stops on the r.
        while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) {
          const auto p = static_cast<unsigned char>(out[j]);
          ASSERT_TRUE(p >= 0x20 && p < 0x40) << "byte " << int(p) << " inside a sequence";
          ++j;
        }
        ASSERT_LT(j, out.size()) << "unfinished sequence";
        // i is left on the final byte, and the loop's own step moves past it.
        i = j;
      } else {
        // Besides the ESC [ sequences only ESC 7 and ESC 8 are accepted, which save and restore
        // the cursor.
        ASSERT_TRUE(out[i + 1] == '7' || out[i + 1] == '8') << "ESC " << out[i + 1];
        ++i;
      }
      continue;
    }
    // A line feed scrolls the region from its bottom row, after a carriage return or alone.
    if (b == '\n') continue;
    // A carriage return passes only directly before a line feed; a lone one fails the check below.
    if (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    // Bytes from 0x80 up pass, as they are parts of UTF-8 characters.
    ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "raw byte " << int(b) << " at " << i;
  }
}

// Encodes by hand in one, two or three bytes, enough for code points up to U+FFFF. The letter с,
// U+0441, takes the two-byte branch: 0xC0 | 0x11 and 0x80 | 0x01 give D1 81.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A terminal without background colour erase (GNU screen): a scroll's new row takes the
// terminal's default background, whatever background is in force. libvterm always erases in the
// background in force, so each scroll is fed to it with the default background, and the pen
// saved and restored around it.
std::string without_back_colour_erase(const std::string& bytes) {
  // Copies the bytes and wraps each scroll up, ESC [ digits S. "\x1b[3S" comes out as ESC 7, ESC
  // [49m, ESC [3S, ESC 8: the pen is saved, the default background set, three rows scrolled, the
  // pen restored.
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t end = i;
    if (bytes.compare(i, 2, "\x1b[") == 0) {
      end = i + 2;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      if (end < bytes.size() && bytes[end] == 'S') {
        // The literals are split after \x1b because a hex escape takes in every hex digit that
        // follows, and 7 and 8 are such digits.
        out +=
            "\x1b"
            "7\x1b[49m" +
            bytes.substr(i, end + 1 - i) +
            "\x1b"
            "8";
        i = end + 1;
        continue;
      }
    }
    // Everything else goes through byte by byte, including an ESC [ that turned out to begin some
    // other sequence.
    out += bytes[i++];
  }
  return out;
}

// Rig::flush cannot be used here, because the bytes may have to be altered between the terminal
// and the emulator.
TEST(TextRenderer, ScrolledInRowsShowTheModelsBackgroundWithOrWithoutBackColourErase) {
  struct Case {
    const char* name;
    bool back_colour_erase;
  };
  for (const Case c : {Case{"bce", true}, Case{"no bce", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.terminal.set_back_colour_erase(c.back_colour_erase);
    rig.screen.start_at({1, 1});
    rig.screen.set_color(14);
    rig.screen.clear_screen();
    for (int line = 0; line < 30; ++line) {  // the timing run's lines, scrolling from row 24 on
      rig.screen.print_text("line " + std::to_string(line));
      rig.screen.end_line();
      rig.terminal.clear_output();
      rig.renderer.flush(rig.screen);
      const std::string out = rig.terminal.output();
      rig.emulator.feed(c.back_colour_erase ? out : without_back_colour_erase(out));
    }
    expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
    // Counted and checked once, so that a bad row gives one failure with a number and not eighty.
    // A cell passes only with palette colour 0 set outright, since the default background may look
    // different on a user's terminal.
    int wrong = 0;
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        const VTermColor bg = rig.emulator.cell(row, column).bg;
        wrong += !(VTERM_COLOR_IS_INDEXED(&bg) && !VTERM_COLOR_IS_DEFAULT_BG(&bg) &&
                   bg.indexed.idx == 0);
      }
    }
    EXPECT_EQ(wrong, 0) << "cells showing the terminal's default background";
  }
}

TEST(TextRenderer, WritesOverWhatTheTerminalHadAndScrollsIt) {
  Rig rig;
  // The shell's screen before the program starts: a text on every row, the cursor on row 25.
  std::array<std::string, kRows + 1> before;
  for (int row = 1; row <= kRows; ++row) {
    before[row] =
        "shell line " + std::to_string(row) + std::string(static_cast<std::size_t>(row), '#');
    rig.emulator.feed("\x1b[" + std::to_string(row) + "H" + before[row]);
  }
  const auto had = [&](int row, int column) -> char32_t {
    const std::string& text = before[row];
    return column <= static_cast<int>(text.size()) ? static_cast<char32_t>(text[column - 1]) : U' ';
  };
  // The program starts where the shell left its cursor, and nothing is cleared, so the cells it
  // does not write still belong to the shell.
  rig.screen.start_at({25, 1});
  rig.screen.locate(10, 30);
  rig.screen.print_text(core::cp866("секундомер"));
  rig.screen.locate(12, 5);
  rig.screen.print_text("by the old console");
  rig.screen.locate(24, 1);
  rig.screen.print_text("press");
  rig.screen.end_line();  // on row 24: everything on rows 1-24 moves up one row
  const std::string out = rig.flush();

  // Rows 1-23 show what was one row lower; row 24 is the program's blank row; 25 is untouched.
  expect_shows_model(rig.emulator, rig.screen, [&](int row, int column) {
    // For row 24 this would name the text of row 25, but the program's blank row fills row 24, so
    // the callback is not asked about it.
    return row == kRows ? had(kRows, column) : had(row + 1, column);
  });
  EXPECT_EQ(rig.emulator.cell(24, 1).bg.indexed.idx, 0);  // the scrolled-in row has background 0
  // The word must go out in one piece, with no cursor move or colour between its letters.
  EXPECT_NE(out.find(utf8(U"секундомер")), std::string::npos);
  expect_no_raw_controls(out);
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{24, 1}));
  // The program never asked for an input cursor, so the renderer keeps it hidden.
  EXPECT_FALSE(rig.emulator.cursor_visible());

  EXPECT_EQ(rig.flush(), "") << "nothing changed, nothing sent";
}

TEST(TextRenderer, ShowsColoursAndBlink) {
  Rig rig;
  rig.screen.start_at({1, 1});
  rig.screen.clear_screen();
  struct Case {
    int colour;
    const char* text;
  };
  // 31 and 20 are colours 15 and 4 with 16 added for blinking. Black on black still has to be sent
  // as text, since its characters are compared too. Twelve lines fit on the screen without a
  // scroll.
  const Case cases[] = {
      {14, "yellow"},       {1, "blue"},       {4, "red"},        {6, "brown"},
      {3, "cyan"},          {9, "light blue"}, {12, "light red"}, {31, "blinking white"},
      {20, "blinking red"}, {7, "grey"},       {0, "black"},      {15, "white"}};
  for (const Case& c : cases) {
    rig.screen.set_color(c.colour);
    rig.screen.print_text(c.text);
    rig.screen.end_line();
  }
  rig.flush();
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
  // A row of the same colour sends its colour once.
  rig.screen.set_color(10);
  rig.screen.print_text(std::string(60, 'g'));
  const std::string out = rig.flush();
  // Sixty letters found in a row prove that no colour sequence stands between them.
  EXPECT_NE(out.find(std::string(60, 'g')), std::string::npos);
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
}

TEST(TextRenderer, ShowsEveryByteAsItsCharacterAndNeverSendsControls) {
  struct Case {
    const char* name;
    const char* codeset;
  };
  // Both spellings of the codeset name must lead to the same UTF-8 output.
  for (const Case& c : {Case{"UTF-8", "UTF-8"}, Case{"utf8 spelling", "utf8"}}) {
    SCOPED_TRACE(c.name);
    Model model;
    fakes::FakeTerminal terminal;
    terminal::TextRenderer renderer(terminal, c.codeset);
    Emulator emulator;
    model.screen.start_at({1, 1});
    model.screen.clear_screen();
    // Every byte that is written into a cell (the control actions are not).
    for (int b = 0; b < 256; ++b) {
      // Ten bytes are skipped and 246 written, which run on to row 4. Among them are 0, 27 and
      // 127, which a terminal would obey or drop if they were sent raw, so they must go out as the
      // characters CP866 shows for them.
      if (b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31))
        continue;
      model.screen.put_byte(static_cast<std::uint8_t>(b));
    }
    renderer.flush(model.screen);
    expect_no_raw_controls(terminal.output());
    emulator.feed(terminal.output());
    expect_shows_model(emulator, model.screen, [](int, int) { return U' '; });
  }
}

TEST(TextRenderer, ConvertsToOtherCharsets) {
  // The bytes are taken from converted text, so the table below needs no CP866 numbers for the two
  // letters.
  const std::uint8_t es = core::cp866("с").view()[0];
  const std::uint8_t yo = core::cp866("Ё").view()[0];
  struct Case {
    const char* codeset;
    std::uint8_t byte;
    std::string glyph;
  };
  // A character that the charset lacks becomes a question mark. With an unknown charset ASCII
  // still passes and the rest turns into question marks.
  const Case cases[] = {
      {"KOI8-R", es, "\xd3"},       {"KOI8-R", yo, "\xb3"},        {"KOI8-R", 'A', "A"},
      {"KOI8-R", 1, "?"},  // the smiling face of byte 1 is not in KOI8-R
      {"CP1251", es, "\xf1"},       {"ISO-8859-1", es, "?"},       {"ISO-8859-1", '~', "~"},
      {"no-such-charset", es, "?"}, {"no-such-charset", 'b', "b"}, {"ISO-8859-1", 127, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " byte " + std::to_string(c.byte));
    const terminal::Charset charset(c.codeset);
    EXPECT_FALSE(charset.utf8());
    EXPECT_EQ(charset.glyph(c.byte), c.glyph);
    // Whatever the charset, no byte may turn into a control or DEL. The cast is needed because
    // char can be signed, and 0xd3 would then compare as negative.
    for (int b = 0; b < 256; ++b)
      for (const char g : charset.glyph(static_cast<std::uint8_t>(b)))
        ASSERT_TRUE(static_cast<unsigned char>(g) >= 0x20 && g != 0x7F);
  }
}

// ANSI_X3.4-1968 is the name glibc gives to the codeset of the C locale.
TEST(TextRenderer, ThePlainCLocaleIsTakenAsUtf8) {
  // LANG unset says nothing about the terminal; ASCII could show none of the Russian texts.
  for (const char* codeset : {"ANSI_X3.4-1968", "ASCII", "UTF-8", "utf8"}) {
    SCOPED_TRACE(codeset);
    const terminal::Charset charset(codeset);
    EXPECT_TRUE(charset.utf8());
    EXPECT_EQ(charset.glyph(core::cp866("с").view()[0]), "с");
  }
}

TEST(TextRenderer, EchoedKeyCostsAFewBytes) {
  Rig rig;
  rig.screen.start_at({5, 1});
  rig.screen.print_text("ok ");
  rig.screen.show_input_cursor(true);
  rig.flush();
  EXPECT_TRUE(rig.emulator.cursor_visible());
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{5, 4}));
  // Each key is flushed alone, as when somebody types. The cursor already stands where the
  // character goes, so the limit leaves little room for moves or colours.
  for (const char key : std::string("exit")) {
    rig.screen.put_byte(static_cast<std::uint8_t>(key));
    const std::string out = rig.flush();
    EXPECT_LT(out.size(), 16u) << out;
  }
  // Backspace: back, blank, back.
  rig.screen.cursor_back();
  // Writing the blank moves the cursor forward again, which is why a second step back follows.
  // "exit" filled columns 4-7, so the cursor ends in column 7.
  rig.screen.put_byte(' ');
  rig.screen.cursor_back();
  EXPECT_LT(rig.flush().size(), 16u);
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{5, 7}));
  EXPECT_TRUE(rig.emulator.cursor_visible());
  rig.screen.show_input_cursor(false);
  rig.flush();
  EXPECT_FALSE(rig.emulator.cursor_visible());
}

TEST(TextRenderer, StopwatchTickCostsUnder32Bytes) {
  Rig rig;
  rig.screen.start_at({1, 1});
  rig.screen.clear_screen();
  rig.screen.set_color(11);
  // Each tick prints its line in five pieces but flushes once, so the limit is on the whole line
  // and its scroll.
  for (int second = 0; second < 40; ++second) {
    rig.screen.print_text(" 0 ");
    rig.screen.print_text(":");
    rig.screen.print_text(" 0 ");
    rig.screen.print_text(":");
    rig.screen.print_text(" " + std::to_string(second) + " ");
    rig.screen.end_line();
    const std::string out = rig.flush();
    // The first scroll comes at second 23, so by 26 the cost of starting to scroll is past. The
    // text of such a line is 12 bytes, which leaves at most 19 for everything else.
    if (second > 25) {  // scrolling by now
      EXPECT_LT(out.size(), 32u) << "second " << second;
    }
  }
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{24, 1}));
}

// From the region's bottom row the renderer scrolls with line feeds, writing each row that comes
// up before it is fed up; the terminal must end exactly as the model, with what the shell had
// moved along, on a tty that sends LF as it is and on one that makes it CR LF.
TEST(TextRenderer, ScrollsByLineFeedsFromTheBottomRow) {
  struct Case {
    const char* name;
    int lines;  // printed between two flushes
    std::string text;
    std::size_t byte_limit;  // of one flush; 0: not limited
  };
  // The time line is 11 bytes, so a limit of 16 leaves five for the scroll and any cursor move.
  // Terminals may disagree on the width of the symbol for byte 1, so the column after it is
  // uncertain. With 30 lines in one flush, some leave the screen before they were ever sent.
  const Case cases[] = {
      {"a time line a tick", 1, " 0 : 0 : 5 ", 16},
      {"three lines at once", 3, "line", 0},
      {"a line to the last column", 1, std::string(80, 'w'), 0},
      {"a symbol of doubtful width last", 1, "end\x01", 0},
      {"more lines than the window", 30, "many", 0},
  };
  for (const bool returns : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (returns ? ", LF sent as CR LF" : ", LF as it is"));
      Rig rig;
      rig.terminal.set_line_feed_returns(returns);
      std::array<std::string, kRows + 1> before;
      for (int row = 1; row <= kRows; ++row) {
        // Each row gets a text and length of its own, so what was moved along can be told apart
        // after any number of scrolls.
        before[row] =
            "shell " + std::to_string(row) + std::string(static_cast<std::size_t>(row), '%');
        rig.emulator.feed("\x1b[" + std::to_string(row) + "H" + before[row]);
      }
      rig.screen.start_at({24, 1});
      rig.screen.set_color(11);
      int scrolled = 0;
      for (int flush = 0; flush < 3; ++flush) {
        for (int line = 0; line < c.lines; ++line) {
          rig.screen.print_text(c.text);
          // A text of 80 characters fills the row and moves on to the next by itself; ending the
          // line as well would scroll twice.
          if (c.text.size() < 80) rig.screen.end_line();
          ++scrolled;
        }
        const std::string out = rig.flush();
        expect_no_raw_controls(out);
        // The first flush is not limited, since it also has to prepare the scrolling.
        if (flush > 0 && c.byte_limit > 0) {
          EXPECT_LE(out.size(), c.byte_limit) << out;
        }
      }
      expect_shows_model(rig.emulator, rig.screen, [&](int row, int column) -> char32_t {
        // After three flushes of three lines scrolled is 9, so row 10 shows what the shell had on
        // row 19. Row 25 lies outside the scrolled rows and keeps its own text.
        const int from = row == kRows ? kRows : row + scrolled;
        // Past row 24 there was nothing to move up. The check also keeps the index inside the
        // array when scrolled reaches 90.
        if (from > kRows - 1 && row != kRows) return U' ';
        const std::string& text = before[from];
        return column <= static_cast<int>(text.size()) ? static_cast<char32_t>(text[column - 1])
                                                       : U' ';
      });
      EXPECT_EQ(rig.emulator.cursor(), rig.screen.cursor());
      EXPECT_EQ(rig.emulator.cell(24, 1).bg.indexed.idx, 0);
      EXPECT_EQ(rig.flush(), "");
    }
  }
}

// Going down a cleared screen and then scrolling, a time line costs its text and CR LF.
TEST(TextRenderer, TimeLinesDownTheScreenCostTheirTextAndALineEnd) {
  for (const bool returns : {false, true}) {
    SCOPED_TRACE(returns ? "LF sent as CR LF" : "LF as it is");
    Rig rig;
    rig.terminal.set_line_feed_returns(returns);
    rig.screen.start_at({1, 1});
    rig.screen.clear_screen();
    rig.flush();
    int regions_set = 0;
    for (int second = 0; second < 30; ++second) {
      SCOPED_TRACE("second " + std::to_string(second));
      const std::string text = " 0 : 0 : " + std::to_string(second) + " ";
      rig.screen.print_text(text);
      rig.screen.end_line();
      const std::string out = rig.flush();
      // The line less its trailing blank, and CR LF; the first scroll sets the region, once.
      const bool sets_region = out.rfind("\x1b[1;24r", 0) == 0;
      // rfind from position 0 can match only at the very start, so this counts the flushes that
      // begin by setting the region to rows 1-24. Exactly one is expected, at the first scroll.
      regions_set += sets_region;
      if (second > 0 && !sets_region) {
        // For second 5 the text is 11 bytes; without its last blank it is 10, and CR LF makes 12,
        // which is 11 + 1.
        EXPECT_LE(out.size(), text.size() + 1) << out;
      }
      expect_no_raw_controls(out);
      // Compared after each tick, because a wrong row could scroll away before the end and go
      // unseen.
      expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
      EXPECT_EQ(rig.emulator.cursor(), rig.screen.cursor());
    }
    EXPECT_EQ(regions_set, 1);
  }
}

TEST(TextRenderer, BlanksOfTheSameBackgroundAreNotRedrawn) {
  Rig rig;
  rig.screen.start_at({1, 1});
  rig.screen.clear_screen();
  rig.flush();
  rig.screen.set_color(14);
  rig.screen.locate(5, 1);
  // Only the foreground of these cells changes, from the model's point of view, and a blank does
  // not show it.
  rig.screen.print_text(std::string(70, ' '));
  // The cursor goes back to where it was, so that no move has to be sent either.
  rig.screen.locate(1, 1);
  EXPECT_EQ(rig.flush(), "");
}

TEST(TextRenderer, FullRedrawClearsAndDrawsOnlyWrittenCells) {
  Rig rig;
  // Marks left on every row show whether the clear really happens; row 3 has its own covered by
  // "kept".
  for (int row = 1; row <= kRows; ++row) rig.emulator.feed("\x1b[" + std::to_string(row) + "Hxxxx");
  rig.screen.start_at({3, 1});
  rig.screen.print_text("kept");
  rig.flush();
  // The clear and the drawing are found in the bytes of the flush that follows. After the clear
  // the x marks are gone, so the unwritten cells are expected blank.
  rig.renderer.redraw_all();
  const std::string out = rig.flush();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
}

TEST(TextRenderer, TooSmallTerminalGetsAMessageThenTheScreen) {
  Model model;
  fakes::FakeTerminal terminal;
  terminal::TextRenderer renderer(terminal, "UTF-8");
  model.screen.start_at({1, 1});
  model.screen.print_text("hello");

  terminal.set_size({60, 20});
  renderer.flush(model.screen);
  const std::string message = "программе нужен терминал не меньше 80x25, а этот 60x20.";
  // The notice is searched for as one unbroken UTF-8 string, while the program's own text must not
  // be sent at all.
  EXPECT_NE(terminal.output().find(message), std::string::npos);
  EXPECT_EQ(terminal.output().find("hello"), std::string::npos);
  Emulator emulator(20, 60);
  emulator.feed(terminal.output());
  EXPECT_EQ(emulator.character(1, 1), U'п');
  EXPECT_EQ(emulator.character(1, 55), U'.');  // the whole notice on the one row it fits
  EXPECT_EQ(emulator.character(2, 1), U' ');

  terminal.clear_output();
  renderer.flush(model.screen);
  EXPECT_EQ(terminal.output(), "") << "the same message is not sent again";

  // Moves the model's cursor to row 2 column 1 while the notice is still up; the last check wants
  // it there.
  model.screen.end_line();
  terminal.set_size({100, 30});
  emulator.resize(30, 100);
  terminal.clear_output();
  renderer.flush(model.screen);
  emulator.feed(terminal.output());
  EXPECT_EQ(emulator.character(1, 1), U'h');
  // The notice ran to column 55, well past the five letters of "hello", so its tail must have been
  // erased.
  for (int column = 6; column <= 60; ++column) EXPECT_EQ(emulator.character(1, column), U' ');
  for (int column = 1; column <= 4; ++column) EXPECT_EQ(emulator.character(2, column), U' ');
  EXPECT_EQ(emulator.cursor(), (console::Cursor{2, 1}));
}

// The notice fits the terminal's width by whole words, so neither size is ever split.
TEST(TextRenderer, TooSmallNoticeWrapsAtWordsToTheWidth) {
  struct Case {
    platform::TerminalSize size;
    std::vector<std::string> lines;
  };
  // In the 20-column case "терминал не меньше" is 18 characters and the next word would make 25,
  // so it starts a new line. With two rows only the first two lines are given.
  const Case cases[] = {
      {{60, 20},
       {std::string(core::cp866("программе нужен терминал не меньше 80x25, а этот 60x20."))}},
      {{40, 25},
       {std::string(core::cp866("программе нужен терминал не меньше")),
        std::string(core::cp866("80x25, а этот 40x25."))}},
      {{20, 10},
       {std::string(core::cp866("программе нужен")), std::string(core::cp866("терминал не меньше")),
        std::string(core::cp866("80x25, а этот 20x10."))}},
      {{12, 2}, {std::string(core::cp866("программе")), std::string(core::cp866("нужен"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows));
    EXPECT_EQ(terminal::too_small_notice(c.size), c.lines);
  }
  for (int columns = 10; columns < 80; ++columns) {  // from the longest word on
    SCOPED_TRACE(columns);
    const std::vector<std::string> lines = terminal::too_small_notice({columns, 24});
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns));
      joined += (joined.empty() ? "" : " ") + line;
    }
    // With 24 rows no line is cut off at these widths, so the joined lines must give the full
    // sentence with both sizes whole.
    EXPECT_EQ(joined,
              std::string(core::cp866("программе нужен терминал не меньше 80x25, а этот ")) +
                  std::to_string(columns) + "x24.");
  }
}

}  // namespace
