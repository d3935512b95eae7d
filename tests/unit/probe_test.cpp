// The start-up probe: the sixel geometry reply and what the terminal's answers make of the view.
#include "terminal/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/terminal_rig.hpp"
#include "support/terminal_console_access.hpp"
#include "terminal/key_decoder.hpp"

namespace {

using platform::Key;
using Kind = Key::Kind;

// The cast is needed because char may be signed: a byte above 127 would otherwise start out as a
// negative value.
Key ch(char c) {
  return Key{Kind::kCharacter, static_cast<std::uint8_t>(c)};
}

// Takes keys in the order they were decoded until take_key() gives none, so the decoder's queue is
// empty afterwards and a second call would return just what was fed in between.
std::vector<Key> drain(terminal::KeyDecoder& decoder) {
  std::vector<Key> keys;
  while (const auto key = decoder.take_key()) keys.push_back(*key);
  return keys;
}

// Every byte must end up in one place: as part of a reply or as a key. Both sides are checked for
// each case, so a reply that is refused, such as one with an error status, must not leak its
// digits as typed keys either.
TEST(SixelGeometry, TheReplyIsReadAndNeverBecomesKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::pair<int, int>> geometry;  // width, height
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"xterm's default", "\x1b[?2;0;1000;648S", std::pair{1000, 648}, {}},
      {"a large limit", "\x1b[?2;0;10000;10000S", std::pair{10000, 10000}, {}},
      {"an error status tells nothing", "\x1b[?2;3;0S", std::nullopt, {}},
      {"the colour registers' answer is another item", "\x1b[?1;0;1024S", std::nullopt, {}},
      {"a zero size tells nothing", "\x1b[?2;0;0;0S", std::nullopt, {}},
      {"cut off by a typed letter: the letter is a key", "\x1b[?2;0;10x", std::nullopt, {ch('x')}},
      {"before the attributes, with keys around",
       "a\x1b[?2;0;800;480S\x1b[?62;4cb",
       std::pair{800, 480},
       {ch('a'), ch('b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal::KeyDecoder decoder;
    // Comes before the first byte, so that the decoder already expects replies when the sequences
    // arrive.
    decoder.expect_replies(false);
    for (const char b : c.bytes) decoder.feed(b);
    // No byte follows, and the time-out tells the decoder so; keys and replies are looked at once
    // it has settled what was pending.
    decoder.timeout();
    EXPECT_EQ(drain(decoder), c.keys);
    const auto& geometry = decoder.replies().sixel_geometry;
    // An ASSERT, because the checks below dereference geometry whenever the case expects one.
    ASSERT_EQ(geometry.has_value(), c.geometry.has_value());
    if (c.geometry) {
      EXPECT_EQ(geometry->width_px, c.geometry->first);
      EXPECT_EQ(geometry->height_px, c.geometry->second);
    }
  }
}

TEST(Probe, TheSixelGeometryIsAskedWithTheOtherQueriesAndKept) {
  struct Case {
    const char* name;
    std::string replies;
    int width, height;
  };
  // The cell size reply gives height before width: 6;27;13 is a cell 27 high and 13 wide. The
  // second case leaves out the geometry reply alone, which must leave both sizes at 0.
  const Case cases[] = {
      {"answered", "\x1b[1;1R\x1b[6;27;13t\x1b[?2;0;1000;648S\x1b[?62;4c", 1000, 648},
      {"not answered", "\x1b[1;1R\x1b[6;27;13t\x1b[?62;4c", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TerminalRig rig;
    fakes::FakeTerminal& terminal = rig.terminal;
    terminal::TerminalConsole& device = rig.device;
    // Queued before start(), which sends the queries and reads the answers within the one call.
    terminal.add_input(c.replies);
    device.start();
    ASSERT_EQ(terminal.writes().size(), 1u);
    EXPECT_NE(terminal.writes()[0].find("\x1b[16t\x1b[?2;1;0S"), std::string::npos);
    // The last three bytes are the attributes query. Terminals answer in order, so its reply can
    // mark the end of the answers, and a query placed after it could be answered too late.
    EXPECT_EQ(terminal.writes()[0].substr(terminal.writes()[0].size() - 3), "\x1b[c")
        << "the device attributes still come last";
    EXPECT_EQ(support::capabilities_of(device).sixel_width_px, c.width);
    EXPECT_EQ(support::capabilities_of(device).sixel_height_px, c.height);
    // Expected in both cases: a missing geometry reply must not cost the cell size.
    EXPECT_EQ(support::capabilities_of(device).cell_width_px, 13);
  }
}

// The start-up wait on the fake clock: it ends with the last reply, after the reply wait with no
// byte, or at the cap however slowly bytes keep coming; what is left is read later, as keys.
TEST(Probe, TheStartUpWaitIsTimedOnTheClockItIsGiven) {
  using std::chrono::milliseconds;
  struct Step {
    milliseconds silence;  // before the bytes
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Step> script;
    milliseconds waited;
    bool sixel;
    std::vector<Key> keys;  // read after start()
  };
  // Cursor position, cell size and device attributes; the 4 in the last one announces sixel.
  const std::string answers = "\x1b[2;3R\x1b[6;16;8t\x1b[?62;4c";
  // The 150 ms gaps have to stay shorter than kReplyWait, or the wait would end at the first one.
  // Eight of them make 1200 ms, which must not fall short of kReplyCap, or the script would run
  // out before the cap is reached.
  const Case cases[] = {
      {"answers at once", {{milliseconds{0}, answers}}, milliseconds{0}, true, {}},
      {"a slow terminal's answers", {{milliseconds{150}, answers}}, milliseconds{150}, true, {}},
      {"silence ends the wait",
       {{milliseconds{5000}, "k"}},
       terminal::kReplyWait,
       false,
       {ch('k')}},
      {"bytes that keep coming end at the cap",
       {{milliseconds{150}, "\x1b[2;3R"},
        {milliseconds{150}, "a"},
        {milliseconds{150}, "b"},
        {milliseconds{150}, "c"},
        {milliseconds{150}, "d"},
        {milliseconds{150}, "e"},
        {milliseconds{150}, "f"},
        {milliseconds{150}, "g"}},
       terminal::kReplyCap,
       false,
       {ch('a'), ch('b'), ch('c'), ch('d'), ch('e'), ch('f'), ch('g')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TerminalRig rig;
    fakes::FakeTerminal& terminal = rig.terminal;
    terminal::TerminalConsole& device = rig.device;
    for (const Step& step : c.script) {
      // A zero silence is not queued at all, so the first case has its answers ready at once.
      if (step.silence.count() > 0) terminal.add_silence(step.silence);
      terminal.add_input(step.bytes);
    }
    device.start();
    // The reading is compared with a duration, which works because the fake clock starts at zero.
    // It is taken before next_key(), whose own waiting could move the clock.
    EXPECT_EQ(rig.clock.monotonic_now(), c.waited);
    EXPECT_EQ(support::capabilities_of(device).sixel, c.sixel);
    std::vector<Key> keys;
    for (Key key = device.next_key(); key.kind != Kind::kEndOfInput; key = device.next_key())
      keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
