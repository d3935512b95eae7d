// Turns the bytes a terminal sends into keys and terminal replies; a push parser with no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/key.hpp"

namespace terminal {

using platform::Key;

// The answers a terminal gives to the start-up queries.
struct TerminalReplies {
  struct CursorPosition {
    int row = 1;
    int column = 1;
  };
  struct DeviceAttributes {
    bool sixel = false;  // attribute 4
  };
  struct CellSize {
    int width_px = 0;
    int height_px = 0;
  };
  std::optional<CursorPosition> cursor;
  std::optional<DeviceAttributes> attributes;
  std::optional<CellSize> cell_size;
  struct SixelGeometry {  // the largest sixel image the terminal takes
    int width_px = 0;
    int height_px = 0;
  };
  std::optional<SixelGeometry> sixel_geometry;
  bool kitty_graphics = false;  // a kitty graphics reply came, OK or an error
};

class KeyDecoder {
 public:
  // Limits on what one sequence may accumulate; a longer sequence is swallowed and dropped whole.
  static constexpr std::size_t kMaxSequenceBytes = 128;
  static constexpr std::size_t kMaxStringBytes = 512;  // OSC, DCS, APC, PM, SOS bodies
  static constexpr std::size_t kMaxParameters = 32;
  static constexpr int kMaxParameterValue = 65535;
  // Keys beyond this many untaken ones are dropped, like a full keyboard buffer.
  static constexpr std::size_t kMaxQueuedKeys = 4096;

  // One byte from the terminal.
  void feed(char byte);
  // No byte came for a while: a lone Esc becomes the Esc key; any other unfinished sequence
  // is dropped as one ignored key.
  void timeout();
  // True while a sequence is unfinished, so the caller should read with a short timeout and
  // call timeout() when it expires.
  bool pending() const noexcept { return state_ != State::kGround; }

  // The oldest key not yet taken, if any.
  std::optional<Key> take_key();

  // A cursor position report is told from a modified F3 (the same bytes) only by being awaited
  // (expect_replies awaits one): the next one is taken as a reply, until it comes or
  // stop_awaiting_cursor() is called.
  void stop_awaiting_cursor() noexcept { awaiting_cursor_ = false; }

  // The start-up queries are out: until stop_expecting_replies() or the device attributes reply
  // (the last to come), a sequence cut off by a key typed after it is dropped and that key read
  // afresh, and a timeout drops an unfinished sequence silently. The cursor report is awaited
  // as long. `kitty`: a kitty graphics reply may come too.
  void expect_replies(bool kitty) noexcept;
  void stop_expecting_replies() noexcept;
  bool expecting_replies() const noexcept { return expecting_; }
  // True while the bytes so far may be the start of an awaited reply, so the caller waits for
  // the rest as long as a slow terminal may take, not just as long as a typed sequence takes.
  bool in_reply() const noexcept;
  const TerminalReplies& replies() const noexcept { return replies_; }

 private:
  enum class State : std::uint8_t {
    kGround,
    kEscape,        // ESC seen
    kControl,       // ESC [ or ESC O: parameters, intermediates, then a final byte
    kString,        // the body of OSC, DCS, APC, PM or SOS
    kStringEscape,  // ESC seen inside a string: ST if a backslash follows
    kUtf8,          // inside a UTF-8 multi-byte character
  };

  void ground(std::uint8_t byte);
  void escape(std::uint8_t byte);
  void control(std::uint8_t byte);
  void string(std::uint8_t byte);
  void string_escape(std::uint8_t byte);
  void utf8(std::uint8_t byte);

  void start_control(bool ss3);
  void start_string(std::uint8_t introducer);
  bool cut_off_by(std::uint8_t final_byte) const noexcept;
  void finish_control(std::uint8_t final_byte);
  void finish_string();
  void push(Key::Kind kind, std::uint8_t code = 0);
  void reset() noexcept;

  State state_ = State::kGround;
  std::deque<Key> keys_;
  TerminalReplies replies_;
  bool awaiting_cursor_ = false;
  bool expecting_ = false;
  bool kitty_awaited_ = false;
  bool after_cr_ = false;  // an LF right after a CR belongs to the same Enter

  // The sequence being read.
  bool ss3_ = false;
  std::uint8_t private_marker_ = 0;  // '<', '=', '>' or '?' before the parameters
  bool intermediates_ = false;
  bool dropped_ = false;  // overlong or malformed: swallowed to its end, then dropped whole
  std::size_t length_ = 0;
  std::size_t parameter_count_ = 0;  // parameters started so far
  int parameters_[kMaxParameters] = {};
  std::uint8_t string_kind_ = 0;   // the introducer: ']', 'P', '_', '^' or 'X'
  std::uint8_t string_first_ = 0;  // the first byte of the body (G for kitty graphics)
  int utf8_remaining_ = 0;
};

}  // namespace terminal
