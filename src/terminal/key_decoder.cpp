// The key decoder: escape sequences, UTF-8 characters and terminal replies, each byte at a time.
#include "terminal/key_decoder.hpp"

#include <algorithm>

#include "terminal/escapes.hpp"

namespace terminal {

namespace {
// The control bytes as the unsigned bytes the decoder compares.
constexpr auto byte_of(char c) noexcept {
  return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t kBackspaceCode = byte_of(escapes::kBackspace);
constexpr std::uint8_t kBell = byte_of(escapes::kBell);
constexpr std::uint8_t kLf = byte_of(escapes::kLf);
constexpr std::uint8_t kCr = byte_of(escapes::kCr);
constexpr std::uint8_t kCancel = byte_of(escapes::kCancel);
constexpr std::uint8_t kSubstitute = byte_of(escapes::kSubstitute);
constexpr std::uint8_t kEsc = byte_of(escapes::kEsc);
constexpr std::uint8_t kDelete = byte_of(escapes::kDelete);
constexpr std::uint8_t kStringTerminator = '\\';  // ESC \ ends a string

bool is_string_introducer(std::uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}
}  // namespace

void KeyDecoder::feed(char byte) {
  const auto b = static_cast<std::uint8_t>(byte);
  switch (state_) {
    case State::kGround:
      ground(b);
      break;
    case State::kEscape:
      escape(b);
      break;
    case State::kControl:
      control(b);
      break;
    case State::kString:
      string(b);
      break;
    case State::kStringEscape:
      string_escape(b);
      break;
    case State::kUtf8:
      utf8(b);
      break;
  }
}

void KeyDecoder::timeout() {
  switch (state_) {
    case State::kGround:
      return;
    case State::kEscape:
      push(Key::Kind::kEsc);
      break;
    case State::kControl:  // ESC O alone is Alt-O; a cut-off sequence is some other key
      if (!(expecting_ && !ss3_)) push(Key::Kind::kOther);  // or a reply cut off: nothing typed
      break;
    case State::kUtf8:
      push(Key::Kind::kOther);
      break;
    case State::kString:  // strings only come as replies: nothing was typed
    case State::kStringEscape:
      break;
  }
  state_ = State::kGround;
}

void KeyDecoder::expect_replies(bool kitty) noexcept {
  expecting_ = true;
  kitty_awaited_ = kitty;
  awaiting_cursor_ = true;
}

void KeyDecoder::stop_expecting_replies() noexcept {
  expecting_ = false;
  kitty_awaited_ = false;
  awaiting_cursor_ = false;
}

bool KeyDecoder::in_reply() const noexcept {
  if (!expecting_) return false;
  switch (state_) {
    case State::kEscape:
      return true;
    case State::kControl:
      return !ss3_;
    case State::kString:
    case State::kStringEscape:
      return kitty_awaited_ && string_kind_ == '_';
    case State::kGround:
    case State::kUtf8:
      return false;
  }
  return false;
}

std::optional<Key> KeyDecoder::take_key() {
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::push(Key::Kind kind, std::uint8_t code) {
  if (keys_.size() < kMaxQueuedKeys) keys_.push_back(Key{kind, code});
}

void KeyDecoder::reset() noexcept {
  ss3_ = false;
  private_marker_ = 0;
  intermediates_ = false;
  dropped_ = false;
  length_ = 0;
  parameter_count_ = 0;
  std::fill(std::begin(parameters_), std::end(parameters_), 0);
  string_kind_ = 0;
  string_first_ = 0;
}

void KeyDecoder::ground(std::uint8_t byte) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  if (byte == kLf && after_cr) return;  // CR LF is one Enter
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == kCr) {
    push(Key::Kind::kEnter);
    after_cr_ = true;
  } else if (byte == kLf) {
    push(Key::Kind::kEnter);
  } else if (byte == kDelete || byte == kBackspaceCode) {
    push(Key::Kind::kBackspace);
  } else if (byte >= 32 && byte < 127) {
    push(Key::Kind::kCharacter, byte);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    utf8_remaining_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    state_ = State::kUtf8;
  } else {
    push(Key::Kind::kOther);  // other control bytes, stray or invalid UTF-8 bytes
  }
}

void KeyDecoder::utf8(std::uint8_t byte) {
  if ((byte & 0xC0) == 0x80) {
    if (--utf8_remaining_ == 0) {
      push(Key::Kind::kOther);  // a whole character outside ASCII: one ignored key
      state_ = State::kGround;
    }
    return;
  }
  // A broken character (or a single-byte charset): drop what came and read this byte afresh.
  push(Key::Kind::kOther);
  state_ = State::kGround;
  ground(byte);
}

void KeyDecoder::escape(std::uint8_t byte) {
  if (byte == '[' || byte == 'O') {
    start_control(byte == 'O');
  } else if (is_string_introducer(byte)) {
    start_string(byte);
  } else if (byte == kEsc) {
    push(Key::Kind::kEsc);  // the first Esc was alone; the second may start a sequence
  } else if (byte >= 32 && byte <= kDelete) {
    push(Key::Kind::kOther);  // Alt with a key
    state_ = State::kGround;
  } else {
    push(Key::Kind::kEsc);
    state_ = State::kGround;
    ground(byte);
  }
}

void KeyDecoder::start_control(bool ss3) {
  reset();
  ss3_ = ss3;
  state_ = State::kControl;
}

void KeyDecoder::start_string(std::uint8_t introducer) {
  reset();
  string_kind_ = introducer;
  state_ = State::kString;
}

// Whether a final byte ends a reply cut off by a typed key rather than a sequence of its own:
// the replies marked '?' end only in 'c' (device attributes) or 'S' (graphics geometry), and no
// key or awaited reply ends in a lower-case letter other than c, t and u.
bool KeyDecoder::cut_off_by(std::uint8_t final_byte) const noexcept {
  if (!expecting_ || ss3_) return false;
  if (private_marker_ == '?') return final_byte != 'c' && final_byte != 'S';
  return final_byte >= 'a' && final_byte <= 'z' && final_byte != 'c' && final_byte != 't' &&
         final_byte != 'u';
}

void KeyDecoder::control(std::uint8_t byte) {
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::kGround;
    if (cut_off_by(byte)) {
      ground(byte);
      return;
    }
    finish_control(byte);
    return;
  }
  if (byte == kDelete) return;  // ignored inside a sequence
  if (byte < 0x20 || byte > kDelete) {
    // Not part of any sequence: what came so far is dropped and this byte is read afresh.
    if (!(expecting_ && !ss3_)) push(Key::Kind::kOther);
    state_ = State::kGround;
    if (byte == kCancel || byte == kSubstitute) return;
    ground(byte);
    return;
  }
  if (++length_ > kMaxSequenceBytes) {
    dropped_ = true;  // swallow the rest up to the final byte, then drop it all
    return;
  }
  if (byte <= 0x2F) {
    intermediates_ = true;
  } else if (byte >= '0' && byte <= '9') {
    if (intermediates_) dropped_ = true;
    if (parameter_count_ == 0) parameter_count_ = 1;
    if (parameter_count_ <= kMaxParameters) {
      int& value = parameters_[parameter_count_ - 1];
      value = std::min(value * 10 + (byte - '0'), kMaxParameterValue);
    }
  } else if (byte == ';' || byte == ':') {
    if (intermediates_) dropped_ = true;
    if (parameter_count_ == 0) parameter_count_ = 1;
    if (++parameter_count_ > kMaxParameters) dropped_ = true;
    parameter_count_ = std::min(parameter_count_, kMaxParameters + 1);
  } else if (length_ == 1) {
    private_marker_ = byte;  // '<', '=', '>' or '?'
  } else {
    dropped_ = true;  // a marker in the middle: malformed
  }
}

void KeyDecoder::finish_control(std::uint8_t final_byte) {
  if (dropped_) {
    push(Key::Kind::kOther);
    return;
  }
  const bool plain = private_marker_ == 0 && !intermediates_;
  if (ss3_) {
    push(final_byte == 'D' && plain && parameter_count_ == 0 ? Key::Kind::kLeft
                                                             : Key::Kind::kOther);
    return;
  }
  if (final_byte == 'D' && plain && parameter_count_ == 0) {
    push(Key::Kind::kLeft);
  } else if (final_byte == 'R' && plain && parameter_count_ == 2 && awaiting_cursor_) {
    replies_.cursor =
        TerminalReplies::CursorPosition{std::max(parameters_[0], 1), std::max(parameters_[1], 1)};
    awaiting_cursor_ = false;
  } else if (final_byte == 'c' && private_marker_ == '?' && !intermediates_) {
    TerminalReplies::DeviceAttributes attributes;
    // The first parameter is the terminal's class; the attributes follow it.
    for (std::size_t i = 1; i < parameter_count_; ++i)
      if (parameters_[i] == 4) attributes.sixel = true;
    replies_.attributes = attributes;
    stop_expecting_replies();  // terminals answer in order: every other reply came before
  } else if (final_byte == 't' && plain && parameter_count_ == 3 && parameters_[0] == 6) {
    replies_.cell_size = TerminalReplies::CellSize{parameters_[2], parameters_[1]};
  } else if (final_byte == 'S' && private_marker_ == '?' && !intermediates_) {
    // Graphics attributes: item 2 (sixel geometry), status 0 (success), width, height. Any other
    // answer (an error status, another item) tells nothing; none of them is a key.
    if (parameter_count_ == 4 && parameters_[0] == 2 && parameters_[1] == 0 && parameters_[2] > 0 &&
        parameters_[3] > 0)
      replies_.sixel_geometry = TerminalReplies::SixelGeometry{parameters_[2], parameters_[3]};
  } else {
    push(Key::Kind::kOther);  // function keys, Delete, the other arrows, modified keys
  }
}

void KeyDecoder::string(std::uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::kStringEscape;
    return;
  }
  if (byte == kBell) {  // the other terminator some terminals use
    state_ = State::kGround;
    finish_string();
    return;
  }
  if (byte == kCancel || byte == kSubstitute) {
    state_ = State::kGround;
    return;
  }
  if (++length_ > kMaxStringBytes) {
    dropped_ = true;
    return;
  }
  if (length_ == 1) string_first_ = byte;
}

void KeyDecoder::string_escape(std::uint8_t byte) {
  if (byte == kStringTerminator) {
    state_ = State::kGround;
    finish_string();
    return;
  }
  // The string was cut off by a new sequence: drop it and read the sequence.
  state_ = State::kEscape;
  escape(byte);
}

void KeyDecoder::finish_string() {
  if (!dropped_ && string_kind_ == '_' && string_first_ == 'G') replies_.kitty_graphics = true;
}

}  // namespace terminal
