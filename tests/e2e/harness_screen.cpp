// The terminal the harness shows a program on: libvterm behind a filter that answers terminal
// queries, keeps DCS and APC strings for the tests and paints sixel images.
#include <vterm.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "harness.hpp"

namespace e2e {

namespace {

// Splits a program's output byte by byte into plain runs, CSI sequences, and DCS or APC strings.
// feed drives step, a state machine that collects text in run_ and an undecided sequence in
// pending_; finish_csi and finish_string settle a completed one, and flush hands run_ to libvterm.
// Anything that needs the cursor must flush first, because libvterm lags behind by whatever run_
// holds. Text, colours and cursor are then read from libvterm, while sixel pixels live in a
// separate buffer that has to keep step with the screen size. Public rows and columns count from
// 1, libvterm's from 0.
constexpr char kEsc = 0x1B;
constexpr std::size_t kLongestSequence = 256;  // a longer CSI is passed on undecided

// Picks the sequence length from the size of the code point and fills the trailing bytes with six
// bits each. U+2500 takes the three-byte branch and becomes E2 94 80.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int colour_index(const VTermColor& colour, bool background) {
  // The default test has to come first: libvterm marks a default colour with a flag beside the
  // colour's type, so a default colour would also pass as indexed or RGB.
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour))
    return CellColours::kDefault;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return CellColours::kRgb;
}

// Reads the numbers of a parameter list such as 2;100;0;0 starting at `i`; `i` ends after it.
std::vector<int> numbers_at(std::string_view text, std::size_t& i) {
  // Starting with one zero means the result is never empty, so callers may read element 0
  // unchecked. An omitted number reads as 0: "2;;5" gives 2, 0, 5.
  std::vector<int> out(1, 0);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // The cap is applied after each digit, so the next multiplication by ten still fits in an
      // int however many digits arrive.
      out.back() = std::min(out.back() * 10 + (c - '0'), 1 << 20);
    } else if (c == ';') {
      out.push_back(0);
    } else {
      break;
    }
  }
  return out;
}

// Paints a sixel image (the DCS body: parameters, 'q', data) with its top-left pixel at (x0,
// y0). Only the pixels the image sets are painted, as with a transparent background.
void draw_sixel(std::string_view body, int x0, int y0, int width, int height,
                std::vector<std::uint32_t>& pixels) {
  const std::size_t q = body.find('q');
  if (q == std::string_view::npos ||
      body.substr(0, q).find_first_not_of("0123456789;") != std::string_view::npos)
    return;  // another kind of device control string
  // Registers start black for each image; colours defined by an earlier image do not carry over.
  std::uint32_t registers[256] = {};
  std::uint32_t colour = 0;
  int x = 0;
  int y = 0;
  auto paint = [&](char sixel, int count) {
    // A sixel character holds six pixels of one column, lowest bit at the top: '?' gives 0 and
    // paints nothing, '@' gives 1 and paints the top pixel, '~' gives 63 and paints all six.
    const int bits = sixel - '?';
    // x moves on even where pixels are clipped or unset, so later columns keep their place.
    for (int n = 0; n < count; ++n, ++x) {
      for (int b = 0; b < 6; ++b) {
        const int px = x0 + x;
        const int py = y0 + y + b;
        if ((bits >> b & 1) && px >= 0 && py >= 0 && px < width && py < height)
          pixels[static_cast<std::size_t>(py * width + px)] = colour;
      }
    }
  };
  for (std::size_t i = q + 1; i < body.size();) {
    const char c = body[i];
    if (c == '"') {
      ++i;
      numbers_at(body, i);  // raster attributes: the size does not clip what is painted
    } else if (c == '#') {
      ++i;
      const std::vector<int> p = numbers_at(body, i);
      // The mask keeps the index inside the 256 registers; 256 wraps to 0.
      const std::size_t index = static_cast<std::size_t>(p[0]) & 0xFF;
      // "#1;2;100;0;0" defines register 1 as 0xFF0000 and selects it, while a plain "#1" only
      // selects. Definitions in another colour system leave the register as it was.
      if (p.size() >= 5 && p[1] == 2) {
        auto channel = [](int percent) {
          // Percent becomes 0 to 255, rounded to nearest: 50 gives 12800 / 100 = 128, and 100
          // gives 255.
          return static_cast<std::uint32_t>((std::min(percent, 100) * 255 + 50) / 100);
        };
        registers[index] = channel(p[2]) << 16 | channel(p[3]) << 8 | channel(p[4]);
      }
      colour = registers[index];
    } else if (c == '!') {
      ++i;
      const int count = numbers_at(body, i)[0];
      // "!5~" paints five full columns. If no sixel character follows the count, nothing is
      // consumed here and the main loop handles that byte itself.
      if (i < body.size() && body[i] >= '?' && body[i] <= '~') paint(body[i++], count);
    } else if (c == '$') {
      // Goes back to the left edge of the same six-pixel band, so that another colour can be laid
      // over it.
      x = 0;
      ++i;
    } else if (c == '-') {
      x = 0;
      y += 6;
      ++i;
    } else {
      if (c >= '?' && c <= '~') paint(c, 1);
      ++i;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Screen

struct ScreenCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Screen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    return 1;
  }
  static void discard_output(const char*, size_t, void*) {}
};

Screen::Screen(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      pixels_(static_cast<std::size_t>(rows * kCellHeight * columns * kCellWidth), 0u) {
  vt_ = vterm_new(rows, columns);
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt_, 1);
  // Answers are given by this class, as the chosen terminal gives them; libvterm's own are
  // dropped.
  vterm_output_set_callback(vt_, &ScreenCallbacks::discard_output, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  // Static because libvterm keeps the pointer to this table rather than a copy; the Screen itself
  // travels as the user pointer.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = &ScreenCallbacks::settermprop;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The reset comes after the callbacks are set, so the properties it reports already reach
  // settermprop.
  vterm_screen_reset(screen_, 1);
}

Screen::~Screen() {
  // This also frees the screen and state objects, which belong to the VTerm.
  vterm_free(vt_);
}

void Screen::resize(int rows, int columns) {
  vterm_set_size(vt_, rows, columns);
  // The buffer is one run of rows, so a new width moves every row's start and the pixels must be
  // copied one by one. pixel() and pixel_width() still use the old size here, which is why the
  // members change only after the loop.
  std::vector<std::uint32_t> pixels(
      static_cast<std::size_t>(rows * kCellHeight * columns * kCellWidth), 0u);
  const int width = columns * kCellWidth;
  for (int y = 0; y < std::min(rows, rows_) * kCellHeight; ++y)
    for (int x = 0; x < std::min(width, pixel_width()); ++x)
      pixels[static_cast<std::size_t>(y * width + x)] = pixel(x, y);
  pixels_ = std::move(pixels);
  rows_ = rows;
  columns_ = columns;
}

void Screen::feed(std::string_view bytes, const std::function<void(std::string_view)>& reply) {
  for (const char c : bytes) step(c, reply);
  // A sequence or string still open stays in pending_ or string_body_, so one split across two
  // calls is handled like a whole one.
  flush(true);
}

void Screen::flush(bool whole_characters) {
  std::size_t complete = run_.size();
  if (whole_characters) {
    // The last lead byte among the last three, and whether its continuation bytes are all here.
    for (std::size_t back = 1; back <= 3 && back <= run_.size(); ++back) {
      const auto b = static_cast<unsigned char>(run_[run_.size() - back]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte
      const std::size_t needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      // With E2 94 at the end, the lead byte is found at back = 2 but needs 3 bytes, so both stay
      // in run_ for the next read. Looking back three bytes is enough, as an unfinished character
      // has at most three.
      if (needed > back) complete = run_.size() - back;
      break;
    }
  }
  if (complete == 0) return;
  vterm_input_write(vt_, run_.data(), complete);
  run_.erase(0, complete);
}

void Screen::step(char byte, const std::function<void(std::string_view)>& reply) {
  switch (state_kind_) {
    case State::kGround:
      if (byte == kEsc) {
        pending_.assign(1, kEsc);
        state_kind_ = State::kEscape;
      } else {
        run_ += byte;
      }
      return;
    case State::kEscape:
      if (byte == '[') {
        pending_ += byte;
        state_kind_ = State::kCsi;
      } else if (byte == 'P' || byte == '_') {
        // Brings libvterm up to the text before the string, so that the cursor taken next is where
        // an image belongs.
        flush();
        string_origin_ = cursor();
        string_kind_ = byte;
        string_body_.clear();
        pending_.clear();
        state_kind_ = State::kString;
      } else if (byte == kEsc) {
        // pending_ already holds one Esc and the state stays the same, so that Esc now stands for
        // the new one.
        run_ += pending_;  // a lone Esc; the new one starts a sequence
      } else {
        run_ += pending_;
        run_ += byte;
        pending_.clear();
        state_kind_ = State::kGround;
      }
      return;
    case State::kCsi: {
      const auto b = static_cast<unsigned char>(byte);
      if (b >= 0x20 && b <= 0x3F && pending_.size() < kLongestSequence) {
        pending_ += byte;
      } else if (b >= 0x40 && b <= 0x7E) {
        pending_ += byte;
        finish_csi(reply);
      } else {
        // Not a sequence this filter decides on: libvterm gets it as it came.
        run_ += pending_;
        pending_.clear();
        state_kind_ = State::kGround;
        // The state is back to ground before this call, so the byte is judged afresh: an Esc opens
        // a new sequence, and other bytes join the text.
        step(byte, reply);
      }
      return;
    }
    case State::kString:
      if (byte == kEsc)
        state_kind_ = State::kStringEscape;
      else
        string_body_ += byte;
      return;
    case State::kStringEscape:
      finish_string();
      if (byte != '\\') {
        // The string was cut short by another escape sequence, which starts here.
        pending_.assign(1, kEsc);
        state_kind_ = State::kEscape;
        step(byte, reply);
      }
      return;
  }
}

void Screen::finish_csi(const std::function<void(std::string_view)>& reply) {
  // Drops Esc, '[' and the final byte: for Esc[6n, four bytes long, this leaves "6".
  const std::string parameters = pending_.substr(2, pending_.size() - 3);
  const char final = pending_.back();
  if (parameters == "?80" && (final == 'h' || final == 'l')) sixel_display_mode_ = final == 'h';
  if (parameters == "2" && final == 'J') std::fill(pixels_.begin(), pixels_.end(), 0u);
  std::string answer;
  if (final == 'n' && parameters == "6") {
    flush();  // the report gives the cursor after everything before the query
    const Position at = cursor();
    answer =
        std::string(1, kEsc) + "[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "R";
  } else if (final == 'c' && (parameters.empty() || parameters == "0")) {
    answer = std::string(1, kEsc) + (sixel_ ? "[?62;22;4c" : "[?62;22c");
  } else if (final == 't' && parameters == "16" && answer_cell_size_) {
    // Height comes before width, matching kCellHeight and kCellWidth.
    answer = std::string(1, kEsc) + "[6;16;8t";
  }
  // Sequences without an answer join run_ in their original order. Answered queries are kept from
  // libvterm, even when there is no reply callback to take the answer.
  if (answer.empty()) {
    run_ += pending_;
  } else if (reply) {
    reply(answer);
  }
  pending_.clear();
  state_kind_ = State::kGround;
}

void Screen::finish_string() {
  (string_kind_ == 'P' ? dcs_ : apc_).push_back(string_body_);
  if (string_kind_ == 'P') {
    // The origin counts from 1, so a string begun at row 3, column 11 paints from x = 80, y = 32.
    const int x = sixel_display_mode_ ? 0 : (string_origin_.column - 1) * kCellWidth;
    const int y = sixel_display_mode_ ? 0 : (string_origin_.row - 1) * kCellHeight;
    draw_sixel(string_body_, x, y, pixel_width(), pixel_height(), pixels_);
  }
  string_body_.clear();
  state_kind_ = State::kGround;
}

std::string Screen::text_at(int row, int column, int count) const {
  std::string out;
  for (int c = column; c < column + count && c <= columns_;) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        append_utf8(out, cell.chars[i]);
    }
    // A double-width character fills two cells but is stored in the first, so the step skips its
    // second half. count is therefore in cells, not characters.
    c += cell.width > 1 ? cell.width : 1;
  }
  return out;
}

char32_t Screen::char_at(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

std::string Screen::row_text(int row) const {
  std::string text = text_at(row, 1, columns_);
  // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which erases the whole
  // text.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Screen::dump() const {
  std::ostringstream out;
  for (int r = 1; r <= rows_; ++r) out << (r < 10 ? " " : "") << r << "|" << row_text(r) << "\n";
  return out.str();
}

std::uint32_t Screen::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= pixel_width() || y >= pixel_height()) return 0;
  return pixels_[static_cast<std::size_t>(y * pixel_width() + x)];
}

CellColours Screen::colours(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return {colour_index(cell.fg, false), colour_index(cell.bg, true)};
}

Position Screen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.row + 1, pos.col + 1};
}

bool Screen::pen_is_default() const {
  VTermValue value{};
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&value.color)) return false;
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
  if (!VTERM_COLOR_IS_DEFAULT_BG(&value.color)) return false;
  for (const VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_UNDERLINE, VTERM_ATTR_BLINK,
                               VTERM_ATTR_REVERSE, VTERM_ATTR_ITALIC}) {
    vterm_state_get_penattr(state_, attr, &value);
    // libvterm reports underline as a number, since it has several styles, and the other
    // attributes here as booleans, so each must be read from its own union member.
    if (attr == VTERM_ATTR_UNDERLINE ? value.number != 0 : value.boolean != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Byte streams

std::vector<ControlSequence> control_sequences(std::string_view bytes) {
  std::vector<ControlSequence> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != kEsc || bytes[i + 1] != '[') continue;
    std::size_t j = i + 2;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
           static_cast<unsigned char>(bytes[j]) <= 0x3F)
      ++j;
    if (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x40 &&
        static_cast<unsigned char>(bytes[j]) <= 0x7E) {
      // Esc[1;31m gives parameters "1;31" and final 'm'; the scan then goes on after the final
      // byte. A sequence that is cut off or malformed is left out, and the scan resumes just past
      // its Esc, so one starting inside it is still found.
      out.push_back({std::string(bytes.substr(i + 2, j - i - 2)), bytes[j]});
      i = j;
    }
  }
  return out;
}

}  // namespace e2e
