// Fuzzes the key decoder and the line editor over arbitrary input bytes. The decoder alone: its
// queue stays bounded, every key is well formed, a timeout ends any sequence, and the replies it
// takes stay in range. Through the device (the bytes arriving in chunks, with pauses and
// terminal events between them): every typed line holds only 32-126 and at most 255 characters,
// its fields are taken without fault, and the echo on the terminal is well formed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "core/run_time_error.hpp"
#include "core/text.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/line_input_access.hpp"
#include "terminal/key_decoder.hpp"
#include "terminal/terminal_console.hpp"
#include "terminal_check.hpp"

namespace {

using fuzzcheck::check;
using platform::Key;
using terminal::KeyDecoder;

void check_key(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      check(key.code >= 32 && key.code <= 126);
      break;
    case Key::Kind::kBackspace:
    case Key::Kind::kLeft:
    case Key::Kind::kEsc:
    case Key::Kind::kEnter:
    case Key::Kind::kOther:
      break;
    case Key::Kind::kEndOfInput:
      fuzzcheck::fail();  // the decoder never makes this one
  }
}

void check_replies(const terminal::TerminalReplies& replies) {
  if (replies.cursor) {
    check(replies.cursor->row >= 1 && replies.cursor->row <= KeyDecoder::kMaxParameterValue);
    check(replies.cursor->column >= 1 && replies.cursor->column <= KeyDecoder::kMaxParameterValue);
  }
  if (replies.cell_size) {
    check(replies.cell_size->width_px >= 0 &&
          replies.cell_size->width_px <= KeyDecoder::kMaxParameterValue);
    check(replies.cell_size->height_px >= 0 &&
          replies.cell_size->height_px <= KeyDecoder::kMaxParameterValue);
  }
}

// The decoder fed every byte without taking a key; `stride` bytes apart (0: never) a timeout.
void decode_alone(std::string_view bytes, std::size_t stride) {
  KeyDecoder decoder;
  decoder.expect_replies(false);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    decoder.feed(bytes[i]);
    if (stride != 0 && i % stride == stride - 1) {
      decoder.timeout();
      check(!decoder.pending());
    }
  }
  decoder.timeout();
  check(!decoder.pending());
  std::size_t keys = 0;
  while (const std::optional<Key> key = decoder.take_key()) {
    check_key(*key);
    ++keys;
  }
  check(keys <= KeyDecoder::kMaxQueuedKeys && keys <= bytes.size() + 1);
  check(!decoder.take_key().has_value());
  check_replies(decoder.replies());
}

}  // namespace

// The first byte chooses the chunk length and where pauses and events fall; the rest is input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  decode_alone(bytes, plan % 9);

  // The device presents the screen before every key: a line and a little more keeps runs quick.
  constexpr std::size_t kTypedBytes = 320;  // more than the longest line
  const std::string_view typed = bytes.substr(0, kTypedBytes);
  fakes::FakeTerminal terminal;
  const std::size_t chunk = 1 + plan % 7;
  for (std::size_t at = 0, n = 0; at < typed.size(); at += chunk, ++n) {
    terminal.add_input(typed.substr(at, chunk));
    if ((plan & 0x10) != 0 && n % 3 == 2) terminal.add_pause();  // a sequence may time out
    if ((plan & 0x20) != 0 && n % 11 == 5) terminal.add_events({.resized = true});
    if ((plan & 0x40) != 0 && n % 13 == 7) terminal.add_events({.continued = true});
  }

  static graphics::PixelScreen pixels;
  fakes::FakeClock clock;
  terminal.keep_time_on(clock);
  fakes::FakeEncoding encoding;
  terminal::TerminalConsole device(terminal, clock, encoding);
  console::Screen screen(pixels, device);
  device.attach(screen, pixels);
  core::StringSpace strings;
  console::LineInput input(screen, device, strings);
  fuzzcheck::Terminal shown(25, 80);

  std::size_t lines = 0;
  try {
    for (;;) {
      input.read_input_line("ok ", (plan & 0x80) != 0);
      ++lines;
      const std::string_view line = support::typed_line_of(input);
      check(line.size() <= console::LineInput::kMaxLine);
      for (const char c : line) check(c >= 32 && c <= 126);
      // Fields as the prompts take them: texts, then numbers, until the line is used up.
      for (int field = 0; field < 4; ++field) {
        const core::Text text = input.take_text_field();
        check(text.view().size() <= line.size());
      }
      const double number = input.take_number_field();
      check(std::isfinite(number));
      shown.feed(terminal.output());
      terminal.clear_output();
    }
  } catch (const core::InputClosed&) {
  } catch (const core::RunTimeError&) {
    fuzzcheck::fail();  // no line of 255 characters can fill the string space
  }
  check(lines <= typed.size() + 1);
  device.present();
  shown.feed(terminal.output());
  return 0;
}
