// Text renderer: every byte shown as its character in its colours, never as a control, in UTF-8
// and in other charsets.
#include <gtest/gtest.h>

#include <string>

#include "posix/locale_encoding.hpp"
#include "terminal/text_renderer.hpp"
#include "text_renderer_rig.hpp"

namespace renderer_test {
namespace {

TEST(TextRenderer, ShowsColoursAndBlink) {
  Rig rig;
  rig.screen.start_at({1, 1});
  rig.screen.clear_screen();
  struct Case {
    int colour;
    const char* text;
  };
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
  EXPECT_NE(out.find(std::string(60, 'g')), std::string::npos);
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
}

TEST(TextRenderer, ShowsEveryByteAsItsCharacterAndNeverSendsControls) {
  struct Case {
    const char* name;
    const char* codeset;
  };
  for (const Case& c : {Case{"UTF-8", "UTF-8"}, Case{"utf8 spelling", "utf8"}}) {
    SCOPED_TRACE(c.name);
    Model model;
    fakes::FakeTerminal terminal;
    fakes::FakeEncoding encoding(c.codeset);
    terminal::TextRenderer renderer(terminal, encoding);
    Emulator emulator;
    model.screen.start_at({1, 1});
    model.screen.clear_screen();
    // Every byte that is written into a cell (the control actions are not).
    for (int b = 0; b < 256; ++b) {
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
  const std::uint8_t es = core::cp866("с").view()[0];
  const std::uint8_t yo = core::cp866("Ё").view()[0];
  struct Case {
    const char* codeset;
    std::uint8_t byte;
    std::string glyph;
  };
  const Case cases[] = {
      {"KOI8-R", es, "\xd3"},       {"KOI8-R", yo, "\xb3"},        {"KOI8-R", 'A', "A"},
      {"KOI8-R", 1, "?"},  // the smiling face of byte 1 is not in KOI8-R
      {"CP1251", es, "\xf1"},       {"ISO-8859-1", es, "?"},       {"ISO-8859-1", '~', "~"},
      {"no-such-charset", es, "?"}, {"no-such-charset", 'b', "b"}, {"ISO-8859-1", 127, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " byte " + std::to_string(c.byte));
    posix::LocaleEncoding encoding(c.codeset);
    const terminal::Charset charset(encoding);
    EXPECT_FALSE(charset.utf8());
    EXPECT_EQ(charset.glyph(c.byte), c.glyph);
    for (int b = 0; b < 256; ++b)
      for (const char g : charset.glyph(static_cast<std::uint8_t>(b)))
        ASSERT_TRUE(static_cast<unsigned char>(g) >= 0x20 && g != 0x7F);
  }
}

TEST(TextRenderer, ThePlainCLocaleIsTakenAsUtf8) {
  // LANG unset says nothing about the terminal; ASCII could show none of the Russian texts.
  for (const char* codeset : {"ANSI_X3.4-1968", "ASCII", "UTF-8", "utf8"}) {
    SCOPED_TRACE(codeset);
    fakes::FakeEncoding encoding(codeset);
    const terminal::Charset charset(encoding);
    EXPECT_TRUE(charset.utf8());
    EXPECT_EQ(charset.glyph(core::cp866("с").view()[0]), "с");
    EXPECT_TRUE(encoding.asked.empty()) << "UTF-8 is built in";
  }
}

}  // namespace
}  // namespace renderer_test
