// Key decoder: keys from bytes, sequences swallowed whole, replies routed, every count bounded.
#include "terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Key;
using terminal::KeyDecoder;
using Kind = Key::Kind;

// Going through uint8_t keeps the code in 0 to 255 even where plain char is signed, so a byte
// above 0x7f can't turn negative on the way into the key.
Key ch(char c) {
  return Key{Kind::kCharacter, static_cast<std::uint8_t>(c)};
}
const Key kBack{Kind::kBackspace};
const Key kLeft{Kind::kLeft};
const Key kEscKey{Kind::kEsc};
const Key kEnter{Kind::kEnter};
const Key kOther{Kind::kOther};

// Takes keys in queue order until take_key() comes back empty. The decoder's queue is empty
// afterwards, so a second drain shows only what was fed in between.
std::vector<Key> drain(KeyDecoder& decoder) {
  std::vector<Key> keys;
  while (const auto key = decoder.take_key()) keys.push_back(*key);
  return keys;
}

// Never calls timeout(), so input ending in a bare Esc or half a sequence leaves the decoder
// pending. Tests that need the timeout call it themselves.
void feed(KeyDecoder& decoder, std::string_view bytes) {
  for (const char byte : bytes) decoder.feed(byte);
}

// Failure text only: each key becomes kind:code and a space, the kind as its enum number, so
// ch('a') ends in ":97 ".
std::string describe(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys)
    text += std::to_string(static_cast<int>(key.kind)) + ":" + std::to_string(key.code) + " ";
  return text;
}

// How the bytes are split matters as much as the bytes. Esc, [ and D in one chunk are a Left key,
// but with the timeout after Esc the same three bytes become Esc and two typed characters.
TEST(KeyDecoder, TurnsBytesIntoKeys) {
  struct Case {
    const char* name;
    // The decoder's timeout() is called after each chunk, as when no byte follows in time.
    std::vector<std::string> chunks;
    std::vector<Key> keys;
  };
  // In the CR CR LF LF row the first CR is an Enter, the second CR takes the LF after it as its
  // pair, and the last LF stands alone: three Enters from four bytes. The split CR LF row shows
  // that a timeout doesn't make the decoder forget the CR.
  const Case cases[] = {
      {"printable", {"aZ~ 0"}, {ch('a'), ch('Z'), ch('~'), ch(' '), ch('0')}},
      {"backspace as DEL and as BS", {"\x7f\x08"}, {kBack, kBack}},
      {"left arrow, CSI and SS3 forms", {"\x1b[D\x1bOD"}, {kLeft, kLeft}},
      {"lone Esc after the timeout", {"x\x1b"}, {ch('x'), kEscKey}},
      {"Esc Esc", {"\x1b\x1b"}, {kEscKey, kEscKey}},
      {"Esc, then a late bracket is typed text", {"\x1b", "[D"}, {kEscKey, ch('['), ch('D')}},
      {"Esc then Enter", {"\x1b\r"}, {kEscKey, kEnter}},
      {"CR LF is one Enter", {"a\r\nb"}, {ch('a'), kEnter, ch('b')}},
      {"CR LF split by a timeout is one Enter", {"\r", "\n"}, {kEnter}},
      {"CR CR and LF LF are two each", {"\r\r\n\n"}, {kEnter, kEnter, kEnter}},
      {"lone LF", {"\n"}, {kEnter}},
      {"Cyrillic letter is one ignored key", {"\xd0\xb4z"}, {kOther, ch('z')}},
      {"three- and four-byte characters", {"\xe2\x82\xac\xf0\x9f\x98\x80"}, {kOther, kOther}},
      {"broken UTF-8 drops only itself", {"\xd0q\xbf"}, {kOther, ch('q'), kOther}},
      {"character cut off by the timeout", {"\xe2\x82", "k"}, {kOther, ch('k')}},
      {"function keys", {"\x1bOP\x1b[15~\x1b[24;5~"}, {kOther, kOther, kOther}},
      {"Delete and the other arrows",
       {"\x1b[3~\x1b[A\x1bOB\x1b[C"},
       {kOther, kOther, kOther, kOther}},
      {"modified Left is not Left", {"\x1b[1;5D\x1bO2D"}, {kOther, kOther}},
      {"tab and control keys", {"\t\x01\x13\x7f"}, {kOther, kOther, kOther, kBack}},
      {"Alt with a letter", {"\x1bxy"}, {kOther, ch('y')}},
      {"cursor report not awaited is the modified F3 key", {"\x1b[1;2R"}, {kOther}},
      {"sequence cut off by the timeout", {"\x1b[1;", "a"}, {kOther, ch('a')}},
      {"control byte inside a sequence", {"\x1b[1\rb"}, {kOther, kEnter, ch('b')}},
      {"an OSC reply is no key", {"\x1b]11;rgb:0000/0000/0000\x07x"}, {ch('x')}},
      {"a DCS reply is no key", {"\x1bP1$r0m\x1b\\y"}, {ch('y')}},
      {"string cut off by a new sequence", {"\x1b]11;rgb\x1b[D"}, {kLeft}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    for (const std::string& chunk : c.chunks) {
      feed(decoder, chunk);
      // Runs after the last chunk too, which is what turns a trailing Esc into a key and closes a
      // cut-off character or sequence.
      decoder.timeout();
    }
    const std::vector<Key> keys = drain(decoder);
    EXPECT_EQ(keys, c.keys) << describe(keys);
    // After the closing timeout nothing may be left half read, or the next key typed would be
    // taken as part of an old sequence.
    EXPECT_FALSE(decoder.pending());
  }
}

TEST(KeyDecoder, PendingOnlyInsideASequence) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.pending());
  decoder.feed('\x1b');
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.take_key().has_value());  // a lone Esc waits for the timeout
  // The bracket makes the Esc the start of a sequence, so no Esc key may come out any more. The
  // final D both ends the waiting and yields the single Left key.
  decoder.feed('[');
  EXPECT_TRUE(decoder.pending());
  decoder.feed('D');
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(drain(decoder), std::vector<Key>{kLeft});
}

TEST(KeyDecoder, RoutesRepliesWithoutMakingKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    // Calls expect_replies() first. Without it a report ending in R is read as a modified F3 key,
    // while the other replies in the table are recorded either way.
    bool await_cursor;
    std::optional<std::pair<int, int>> cursor;
    // Three outcomes: empty when no attributes reply came, false when one came without attribute
    // 4, true when 4 was listed after the first parameter.
    std::optional<bool> sixel;
    bool kitty;
    // The reply gives height before width, so "6;17;9t" must come out as width 9, height 17.
    std::optional<std::pair<int, int>> cell;  // width, height
  };
  // Missing cursor parameters count as 1, and an oversized one stops at kMaxParameterValue instead
  // of overflowing. In "?4;6" the 4 is the first parameter, a class and not an attribute, so sixel
  // stays false.
  const Case cases[] = {
      {"cursor report", "\x1b[12;40R", true, std::pair{12, 40}, {}, false, {}},
      {"cursor report with defaults", "\x1b[;R", true, std::pair{1, 1}, {}, false, {}},
      {"huge cursor values are capped",
       "\x1b[99999999999999999999;7R",
       true,
       std::pair{KeyDecoder::kMaxParameterValue, 7},
       {},
       false,
       {}},
      {"attributes with sixel", "\x1b[?62;4;22c", false, {}, true, false, {}},
      {"attributes without sixel", "\x1b[?64;1;2;6;9;15c", false, {}, false, false, {}},
      {"class 4 is not the sixel attribute", "\x1b[?4;6c", false, {}, false, false, {}},
      {"kitty OK", "\x1b_Gi=31;OK\x1b\\", false, {}, {}, true, {}},
      {"kitty error also answers", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\", false, {}, {}, true, {}},
      {"another APC is not kitty", "\x1b_Xi=31;OK\x1b\\", false, {}, {}, false, {}},
      {"cell size", "\x1b[6;17;9t", false, {}, {}, false, std::pair{9, 17}},
      {"all together, in order", "\x1b[3;4R\x1b[6;16;8t\x1b_Gi=31;OK\x1b\\\x1b[?62;4c", true,
       std::pair{3, 4}, true, true, std::pair{8, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    if (c.await_cursor) decoder.expect_replies(false);
    // The letters on both sides catch two errors: a reply leaking bytes as keys, and a decoder
    // that misses the end of the reply and swallows the b.
    feed(decoder, "a" + c.bytes + "b");
    EXPECT_EQ(drain(decoder), (std::vector<Key>{ch('a'), ch('b')}));
    const terminal::TerminalReplies& replies = decoder.replies();
    // Presence is asserted before the values are read, since an empty optional must not be
    // dereferenced. A failed ASSERT leaves the whole test, so later cases don't run.
    ASSERT_EQ(replies.cursor.has_value(), c.cursor.has_value());
    if (c.cursor) {
      EXPECT_EQ(replies.cursor->row, c.cursor->first);
      EXPECT_EQ(replies.cursor->column, c.cursor->second);
    }
    ASSERT_EQ(replies.attributes.has_value(), c.sixel.has_value());
    if (c.sixel) {
      EXPECT_EQ(replies.attributes->sixel, *c.sixel);
    }
    EXPECT_EQ(replies.kitty_graphics, c.kitty);
    ASSERT_EQ(replies.cell_size.has_value(), c.cell.has_value());
    if (c.cell) {
      EXPECT_EQ(replies.cell_size->width_px, c.cell->first);
      EXPECT_EQ(replies.cell_size->height_px, c.cell->second);
    }
  }
}

// The two sequences have the same form, so only the waiting state tells a report from a key. The
// first report uses that state up, and row 5 must survive the second.
TEST(KeyDecoder, TakesOnlyOneAwaitedCursorReport) {
  KeyDecoder decoder;
  decoder.expect_replies(false);
  feed(decoder, "\x1b[5;6R\x1b[1;2R");
  EXPECT_EQ(drain(decoder), std::vector<Key>{kOther});  // the second is the F3 key
  EXPECT_EQ(decoder.replies().cursor->row, 5);

  KeyDecoder stopped;
  stopped.expect_replies(false);
  // Waiting can also be withdrawn before any report arrives, and then the very first one is
  // already a key.
  stopped.stop_awaiting_cursor();
  feed(stopped, "\x1b[1;2R");
  EXPECT_FALSE(stopped.replies().cursor.has_value());
  EXPECT_EQ(drain(stopped), std::vector<Key>{kOther});
}

// While start-up replies are expected, a reply cut off by a typed key gives that key back, a
// timeout drops the part that came without a key, and typed sequences stay the keys they are.
TEST(KeyDecoder, RepliesCutOffOrTimedOutNeverEatOrBecomeKeys) {
  struct Case {
    const char* name;
    std::string before_timeout;  // then timeout(), when `after` is not empty
    std::string after;
    std::vector<Key> keys;
    bool still_expecting;
  };
  // In the first row "?62;2" is dropped and the e comes back as typing, though a letter would
  // normally end such a sequence. The attributes reply is what ends the expecting: after "?62c"
  // even a cursor report that never came is no longer awaited, so the late one is a key.
  const Case cases[] = {
      {"device attributes cut off, then a word",
       "\x1b[?62;2exit\r",
       "",
       {ch('e'), ch('x'), ch('i'), ch('t'), kEnter},
       true},
      {"cursor report cut off, then a word",
       "\x1b[12;statistika",
       "",
       {ch('s'), ch('t'), ch('a'), ch('t'), ch('i'), ch('s'), ch('t'), ch('i'), ch('k'), ch('a')},
       true},
      {"cursor report cut off by Enter", "\x1b[3\r", "", {kEnter}, true},
      {"reply cut off by the time-out", "\x1b[?62;", "ok", {ch('o'), ch('k')}, true},
      {"whole replies among keys", "a\x1b[5;6Rb\x1b[?62;4c", "", {ch('a'), ch('b')}, false},
      {"typed sequences stay keys", "\x1b[D\x1b[15~\x1b[1;5A", "", {kLeft, kOther, kOther}, true},
      {"a late report after the attributes is a key", "\x1b[?62c\x1b[1;2R", "", {kOther}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    decoder.expect_replies(false);
    feed(decoder, c.before_timeout);
    if (!c.after.empty()) {
      // The time-out cases must stop inside a reply, otherwise the timeout() below would have
      // nothing to drop.
      EXPECT_TRUE(decoder.in_reply());
      decoder.timeout();
      feed(decoder, c.after);
    }
    EXPECT_EQ(drain(decoder), c.keys) << describe(drain(decoder));
    EXPECT_EQ(decoder.expecting_replies(), c.still_expecting);
  }

  // The same opening bytes as the first case, but with expecting switched off: now the e is the
  // final byte of the sequence and gives one ignored key instead of a typed letter.
  KeyDecoder decoder;
  decoder.expect_replies(false);
  decoder.stop_expecting_replies();
  feed(decoder, "\x1b[?62;2e");  // no reply awaited: a sequence like any other, dropped whole
  EXPECT_EQ(drain(decoder), std::vector<Key>{kOther});
  EXPECT_FALSE(decoder.in_reply());
}

TEST(KeyDecoder, DropsOverlongSequencesWhole) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The attributes rows contain a 4 that would mean sixel if read. Going over a limit must discard
  // the reply as a whole, not keep the parameters that fitted before it.
  const Case cases[] = {
      {"ten thousand digits", "\x1b[" + std::string(10000, '7') + "D"},
      {"too many parameters", "\x1b[?" + std::string(2 * KeyDecoder::kMaxParameters, ';') + "4c"},
      {"long attributes",
       [] {
         std::string s = "\x1b[?62";
         for (int i = 0; i < 100; ++i) s += ";4";
         return s + "c";
       }()},
      {"attributes padded past the length cap", "\x1b[?62;4;" + std::string(200, '0') + "c"},
      {"endless kitty reply", "\x1b_G" + std::string(100000, 'A') + "\x1b\\"},
      {"endless OSC", "\x1b]" + std::string(100000, '1') + "\x07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    // No timeout() here: the z arrives as a key only if the decoder still recognises the end of a
    // sequence after it has stopped storing it.
    feed(decoder, c.bytes + "z");
    const std::vector<Key> keys = drain(decoder);
    // At most one ignored key for the sequence, and nothing of its inside leaks out as typing.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), ch('z'));
    EXPECT_LE(keys.size(), 2u);
    // Both one and two keys are allowed, because a dropped control sequence may leave an ignored
    // key while a dropped string reply leaves none.
    if (keys.size() == 2) {
      EXPECT_EQ(keys.front(), kOther);
    }
    EXPECT_FALSE(decoder.replies().attributes.has_value());
    EXPECT_FALSE(decoder.replies().kitty_graphics);
  }
}

// Feeds 100 keys more than fit without taking one. The surplus is discarded, so exactly
// kMaxQueuedKeys come out, and the full queue must not stay closed once drained.
TEST(KeyDecoder, BoundsTheQueue) {
  KeyDecoder decoder;
  feed(decoder, std::string(KeyDecoder::kMaxQueuedKeys + 100, 'k'));
  EXPECT_EQ(drain(decoder).size(), KeyDecoder::kMaxQueuedKeys);
  decoder.feed('m');  // room again once taken
  EXPECT_EQ(drain(decoder), std::vector<Key>{ch('m')});
}

}  // namespace
