// The console device on a terminal: the start-up conversation with the terminal, the key loop,
// presenting, restoring.
#include "terminal/terminal_console.hpp"

#include <string_view>

#include "terminal/escapes.hpp"
#include "terminal/probe.hpp"

namespace terminal {

namespace {

using escapes::kResetColours;
using escapes::kResetScrollRegion;
using escapes::kShowCursor;

void append_cursor_position(std::string& out, console::Cursor cursor) {
  escapes::append_cursor_position(out, cursor.row, cursor.column);
}

bool same(const platform::TerminalSize& a, const platform::TerminalSize& b) {
  return a.columns == b.columns && a.rows == b.rows && a.pixel_width == b.pixel_width &&
         a.pixel_height == b.pixel_height;
}

}  // namespace

TerminalConsole::TerminalConsole(platform::Terminal& terminal, platform::TickClock& clock,
                                 platform::TextEncoding& encoding)
    : terminal_(terminal), clock_(clock), renderer_(terminal, encoding), restore_stack_(terminal) {
  capabilities_.utf8 = renderer_.charset().utf8();
  // The renderer hides the cursor, sets colours and the text screen's scroll region from its
  // first flush on, so their undo is ready from the start. Both are resets, safe to repeat.
  restore_stack_.push({.emergency = std::string(kShowCursor), .undo = {}, .repeatable = true});
  // Without the program's cursor at hand the cursor is saved around the scroll region reset,
  // which would move it; otherwise it is placed at the program's cursor after the reset.
  std::string emergency;
  emergency += escapes::kSaveCursor;
  emergency += kResetScrollRegion;
  emergency += escapes::kRestoreCursor;
  emergency += kResetColours;
  restore_stack_.push({.emergency = emergency,
                       .undo =
                           [this, emergency](std::string& out) {
                             if (screen_ == nullptr) {
                               out += emergency;
                               return;
                             }
                             out += kResetColours;
                             out += kResetScrollRegion;  // this homes the cursor
                             // Over the notice's place the shell starts at the top.
                             if (!renderer_.notice_shown())
                               append_cursor_position(out, screen_->cursor());
                           },
                       .repeatable = true});
}

TerminalConsole::~TerminalConsole() {
  // The models may be gone by now: the steps send what needs none of them.
  if (!restored_) restore_stack_.unwind(false);
}

void TerminalConsole::attach(const console::Screen& screen, graphics::PixelScreen& pixels) {
  screen_ = &screen;
  pixels_ = &pixels;
}

console::Cursor TerminalConsole::start() {
  console::Cursor cursor;
  if (!terminal_.interactive()) return cursor;
  if (!ask_terminal(terminal_, decoder_, buffer_, clock_)) input_ended_ = true;
  const TerminalReplies& replies = decoder_.replies();
  cell_size_asked_ = replies.cell_size.has_value();
  if (replies.cursor) cursor = console::Cursor{replies.cursor->row, replies.cursor->column};
  learn_capabilities();
  return cursor;
}

void TerminalConsole::learn_capabilities() {
  learn_capabilities_from(decoder_.replies(), terminal_, capabilities_);
}

platform::Key TerminalConsole::next_key() {
  present();
  for (;;) {
    if (const std::optional<platform::Key> key = decoder_.take_key()) {
      // While the too-small notice stands in for the screen a key would act unseen: it is
      // dropped, and the program waits where it is until the terminal is large enough.
      if (renderer_.notice_shown()) continue;
      return *key;
    }
    if (input_ended_) return platform::Key{platform::Key::Kind::kEndOfInput};
    const bool pending = decoder_.pending();
    // Late replies are waited for as a slow terminal sends them; once the terminal has been
    // silent that long with no reply begun, it sends no more of them.
    const bool expecting = decoder_.expecting_replies();
    std::optional<std::chrono::milliseconds> wait;
    if (decoder_.in_reply() || (expecting && !pending))
      wait = kReplyByteWait;
    else if (pending)
      wait = kEscWait;
    const std::optional<std::size_t> count = terminal_.read(buffer_, wait);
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
      } else if (expecting) {
        decoder_.stop_expecting_replies();
      }
      continue;
    }
    for (std::size_t i = 0; i < *count; ++i) decoder_.feed(buffer_[i]);
    // A cell-size answer that came late, or unasked, may tell a new size.
    if (update_cell_size()) present();
  }
}

bool TerminalConsole::handle_events() {
  const platform::Terminal::Events events = terminal_.take_events();
  if (!events.resized && !events.continued) return false;
  // A resize signal that leaves the size as it was (a storm of them, a window manager that
  // sends them freely) changes nothing on the screen; a continue after a stop always redraws,
  // since the restore before the stop overwrote the screen.
  platform::TerminalSize size = terminal_.size();
  const bool same_size = drawn_size_ && same(*drawn_size_, size);
  if (!events.continued && same_size) {
    drawn_size_ = size;
    return false;
  }
  // A new size may be a new font: the same rows and columns at another size in pixels. A
  // terminal that told its cell size is asked again; the window's pixels tell it otherwise.
  if (events.resized && !same_size && terminal_.interactive()) {
    if (cell_size_asked_) {
      platform::Terminal::Events meanwhile;
      if (!ask_cell_size(terminal_, decoder_, buffer_, clock_, meanwhile)) input_ended_ = true;
      size = terminal_.size();  // a further resize may have come meanwhile
    }
    update_cell_size();
  }
  drawn_size_ = size;
  renderer_.redraw_all();
  if (view_) view_->invalidate();
  return true;
}

bool TerminalConsole::update_cell_size() {
  Capabilities learnt = capabilities_;
  learn_capabilities_from(decoder_.replies(), terminal_, learnt);
  if (learnt.cell_width_px == capabilities_.cell_width_px &&
      learnt.cell_height_px == capabilities_.cell_height_px)
    return false;
  capabilities_.cell_width_px = learnt.cell_width_px;
  capabilities_.cell_height_px = learnt.cell_height_px;
  if (!view_) return false;  // the view is made with the cell size of its time
  // What is shown was drawn for the old cells: it is removed, and a view for the new cells
  // shows the screen anew.
  if (graphics_step_) {
    std::string out;
    view_->leave(out);
    terminal_.write(out);
  }
  view_ = make_graphics_view(capabilities_);
  renderer_.redraw_all();
  return true;
}

void TerminalConsole::present() {
  if (!drawn_size_) drawn_size_ = terminal_.size();
  handle_events();
  if (screen_ == nullptr) return;
  const platform::TerminalSize size = terminal_.size();
  const bool fits =
      size.columns >= TextRenderer::kMinColumns && size.rows >= TextRenderer::kMinRows;
  if (fits && notice_step_) {  // the screen is drawn anew over it
    restore_stack_.pop(*notice_step_);
    notice_step_.reset();
  }
  if (screen_->mode() == console::Mode::kGraphics) {
    show_graphics();
  } else {
    if (graphics_step_) leave_graphics();
    renderer_.flush(*screen_);
  }
  // The notice is the program's own: any end, by signal too, clears it.
  if (renderer_.notice_shown() && !notice_step_) {
    std::string clear(kResetColours);
    clear += escapes::kClearScreen;
    clear += escapes::kCsi;
    clear += 'H';
    notice_step_ = restore_stack_.push({.emergency = clear, .undo = {}, .repeatable = false});
  }
}

void TerminalConsole::show_graphics() {
  // A terminal smaller than the screen cannot hold the view: the renderer's notice stands in for
  // it, and the view is drawn anew once the terminal is large enough again.
  const platform::TerminalSize size = terminal_.size();
  if (size.columns < TextRenderer::kMinColumns || size.rows < TextRenderer::kMinRows) {
    if (graphics_step_) leave_graphics();
    renderer_.flush(*screen_);
    return;
  }
  if (!view_) {
    learn_capabilities();  // replies too slow for the start-up wait may have come since
    view_ = make_graphics_view(capabilities_);
  }
  const bool first = !graphics_step_;
  if (first) view_->invalidate();  // whatever it showed before has been removed since
  std::string out;
  // The text screen's scroll region would make a terminal scroll for an image that reaches its
  // bottom margin; the text renderer sets it again after graphics (it redraws everything then).
  if (first) out += kResetScrollRegion;
  view_->set_terminal_rows(size.rows);
  view_->update(*pixels_, pixels_->take_damage(), screen_->cursor(), out);
  if (!out.empty()) terminal_.write(out);
  // Learnt now, while the view has something on the screen, and only kept, not sent; again after
  // each update, since what there is to remove can grow.
  std::string leave;
  view_->leave(leave);
  if (first) {
    graphics_step_ = restore_stack_.push({.emergency = std::move(leave),
                                          .undo =
                                              [this](std::string& bytes) {
                                                view_->leave(bytes);
                                                graphics_step_.reset();
                                              },
                                          .repeatable = false});
  } else if (leave != restore_stack_.emergency(*graphics_step_)) {
    restore_stack_.set_emergency(*graphics_step_, std::move(leave));
  }
}

void TerminalConsole::leave_graphics() {
  restore_stack_.pop(*graphics_step_);
  renderer_.redraw_all();
}

void TerminalConsole::beep() {
  terminal_.write(std::string_view(&escapes::kBell, 1));
}

void TerminalConsole::restore() {
  if (restored_) return;
  restored_ = true;
  present();
  restore_stack_.unwind();
}

}  // namespace terminal
