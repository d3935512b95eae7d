// The session: the start-up conversation with the terminal, the key loop, presenting, restoring.
#include "platform/render/session.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/render/view_output.hpp"

namespace render {

namespace {

using output::kCsi;
using output::kResetColours;
using output::kShowCursor;

constexpr std::string_view kCursorPositionQuery = "\x1b[6n";
constexpr std::string_view kCellSizeQuery = "\x1b[16t";
// A one-pixel query image: a terminal that speaks the protocol answers OK or with an error.
constexpr std::string_view kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";
constexpr std::string_view kBell = "\a";
constexpr std::string_view kResetScrollRegion = "\x1b[r";
// For an exit by signal, when the program's cursor is not at hand: the cursor is saved around
// the scroll region reset, which would move it.
constexpr std::string_view kEmergencyRestore =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0m\x1b[?25h";

void append_cursor_position(std::string& out, console::Cursor cursor) {
  out += kCsi;
  out += std::to_string(cursor.row);
  out += ';';
  out += std::to_string(cursor.column);
  out += 'H';
}

bool contains(const char* text, std::string_view part) {
  return text != nullptr && std::string_view(text).find(part) != std::string_view::npos;
}
bool equals(const char* text, std::string_view other) {
  return text != nullptr && std::string_view(text) == other;
}

}  // namespace

bool kitty_query_safe(const char* term, const char* term_program, const char* kitty_window_id) {
  return contains(term, "kitty") || equals(term_program, "WezTerm") ||
         equals(term_program, "ghostty") ||
         (kitty_window_id != nullptr && kitty_window_id[0] != '\0');
}

Session::Session(platform::Terminal& terminal, const std::string& codeset)
    : terminal_(terminal), renderer_(terminal, codeset) {
  capabilities_.utf8 = renderer_.charset().utf8();
  update_restore_sequence();
}

void Session::attach(const console::Screen& screen, graphics::PixelScreen& pixels) {
  screen_ = &screen;
  pixels_ = &pixels;
}

console::Cursor Session::start() {
  console::Cursor cursor;
  if (!terminal_.interactive()) return cursor;
  std::string queries;
  queries += kCursorPositionQuery;
  queries += kCellSizeQuery;
  if (kitty_query_safe(std::getenv("TERM"), std::getenv("TERM_PROGRAM"),
                       std::getenv("KITTY_WINDOW_ID")))
    queries += kKittyQuery;
  // Practically every terminal answers this one, and in order, so its reply ends the wait.
  queries += kDeviceAttributesQuery;
  decoder_.await_cursor_position();
  terminal_.write(queries);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kReplyWait;
  while (!decoder_.replies().attributes) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const std::optional<std::size_t> count = terminal_.read(buffer_, left);
    if (!count) {
      input_ended_ = true;
      decoder_.timeout();
      break;
    }
    if (*count == 0) {
      // An event (nothing is drawn yet, so there is nothing to redraw) or the time is up.
      const platform::Terminal::Events events = terminal_.take_events();
      if (events.resized || events.continued) continue;
      break;
    }
    for (std::size_t i = 0; i < *count; ++i) decoder_.feed(buffer_[i]);
  }
  decoder_.stop_awaiting_cursor();  // a late report would look like a modified F3 key

  const platform::TerminalReplies& replies = decoder_.replies();
  if (replies.cursor) cursor = console::Cursor{replies.cursor->row, replies.cursor->column};
  capabilities_.sixel = replies.attributes && replies.attributes->sixel;
  capabilities_.kitty = replies.kitty_graphics;
  if (replies.cell_size) {
    capabilities_.cell_width_px = replies.cell_size->width_px;
    capabilities_.cell_height_px = replies.cell_size->height_px;
  } else if (const platform::TerminalSize size = terminal_.size();
             size.pixel_width >= size.columns && size.pixel_height >= size.rows) {
    // No reply to the cell-size query: the window's pixel size, where the terminal tells the
    // kernel, gives it too (so a sixel view can send changed cells instead of whole images).
    capabilities_.cell_width_px = size.pixel_width / size.columns;
    capabilities_.cell_height_px = size.pixel_height / size.rows;
  }
  return cursor;
}

platform::Key Session::next_key() {
  present();
  for (;;) {
    if (const std::optional<platform::Key> key = decoder_.take_key()) return *key;
    if (input_ended_) return platform::Key{platform::Key::Kind::kEndOfInput};
    const bool pending = decoder_.pending();
    const std::optional<std::size_t> count =
        terminal_.read(buffer_, pending ? std::optional(kEscWait) : std::nullopt);
    if (!count) {
      input_ended_ = true;
      decoder_.timeout();  // a lone Esc at the very end is still a key
      continue;
    }
    if (*count == 0) {
      if (handle_events()) {
        present();
      } else if (pending) {
        decoder_.timeout();
      }
      continue;
    }
    for (std::size_t i = 0; i < *count; ++i) decoder_.feed(buffer_[i]);
  }
}

bool Session::handle_events() {
  const platform::Terminal::Events events = terminal_.take_events();
  if (!events.resized && !events.continued) return false;
  renderer_.redraw_all();
  if (view_) view_->invalidate();
  return true;
}

void Session::present() {
  handle_events();
  if (screen_ == nullptr) return;
  if (screen_->mode() == console::Mode::kGraphics) {
    show_graphics();
    return;
  }
  if (graphics_shown_) leave_graphics();
  renderer_.flush(*screen_);
}

void Session::show_graphics() {
  // A terminal smaller than the screen cannot hold the view: the renderer's notice stands in for
  // it, and the view is drawn anew once the terminal is large enough again.
  const platform::TerminalSize size = terminal_.size();
  if (size.columns < TextRenderer::kMinColumns || size.rows < TextRenderer::kMinRows) {
    if (graphics_shown_) leave_graphics();
    renderer_.flush(*screen_);
    return;
  }
  if (!view_) view_ = make_graphics_view(capabilities_);
  const bool first = !graphics_shown_;
  if (first) view_->invalidate();  // whatever it showed before has been removed since
  std::string out;
  view_->update(*pixels_, pixels_->take_damage(), screen_->cursor(), out);
  if (!out.empty()) terminal_.write(out);
  graphics_shown_ = true;
  // Learnt now, while the view has something on the screen, and only kept, not sent; again after
  // each update, since what there is to remove can grow.
  std::string leave;
  view_->leave(leave);
  if (first || leave != leave_bytes_) {
    leave_bytes_ = std::move(leave);
    update_restore_sequence();
  }
}

void Session::leave_graphics() {
  std::string out;
  view_->leave(out);
  if (!out.empty()) terminal_.write(out);
  graphics_shown_ = false;
  leave_bytes_.clear();
  update_restore_sequence();
  renderer_.redraw_all();
}

void Session::update_restore_sequence() {
  std::string bytes = leave_bytes_;
  bytes += kEmergencyRestore;
  terminal_.set_restore_sequence(bytes);
}

void Session::beep() {
  terminal_.write(kBell);
}

void Session::restore() {
  if (restored_) return;
  restored_ = true;
  present();
  std::string out;
  if (graphics_shown_) {
    view_->leave(out);
    graphics_shown_ = false;
    leave_bytes_.clear();
  }
  if (screen_ == nullptr) {
    out += kEmergencyRestore;
  } else {
    out += kResetColours;
    out += kResetScrollRegion;  // this homes the cursor, so it is placed afterwards
    append_cursor_position(out, screen_->cursor());
    out += kShowCursor;
  }
  terminal_.write(out);
  update_restore_sequence();
}

}  // namespace render
