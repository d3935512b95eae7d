// The console device on a terminal: start-up queries, keys, presenting the models, the restore.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "console/screen.hpp"
#include "graphics/pixel_screen.hpp"
#include "platform/console_device.hpp"
#include "platform/terminal.hpp"
#include "platform/text_encoding.hpp"
#include "platform/tick_clock.hpp"
#include "terminal/key_decoder.hpp"
#include "terminal/probe.hpp"
#include "terminal/restore_stack.hpp"
#include "terminal/text_renderer.hpp"
#include "terminal/views/graphics_view.hpp"

namespace support {
struct TerminalConsoleAccess;
}

namespace terminal {

class TerminalConsole final : public platform::ConsoleDevice {
 public:
  // How long start() waits for the first byte of the terminal's replies; the longest pause
  // between two bytes of a reply (a slow remote link); the longest start() waits for all of
  // them; and how long a lone Esc waits for the rest of a sequence typed.
  static constexpr std::chrono::milliseconds kReplyWait = terminal::kReplyWait;
  static constexpr std::chrono::milliseconds kReplyByteWait{500};
  static constexpr std::chrono::milliseconds kReplyCap = terminal::kReplyCap;
  static constexpr std::chrono::milliseconds kEscWait{50};

  // Text goes out in `encoding`'s character set; the waits for the terminal's replies are
  // timed on `clock`.
  TerminalConsole(platform::Terminal& terminal, platform::TickClock& clock,
                  platform::TextEncoding& encoding);
  // Without a restore first (an exception on its way out): the terminal put back all the same.
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // The models to show; they outlive the device's use of them.
  void attach(const console::Screen& screen, graphics::PixelScreen& pixels);
  // Asks the terminal where its cursor is and what it can show; keys typed meanwhile stay
  // queued. Gives the cursor cell (1,1 when unknown).
  console::Cursor start();

  platform::Key next_key() override;
  void present() override;
  void beep() override;

  // The normal end: presents the models, then unwinds the restore stack: leaves graphics, puts
  // the terminal's cursor, colours and scroll region back, with the cursor shown at the
  // program's cursor, and last the terminal's own modes.
  void restore();

 private:
  friend struct ::support::TerminalConsoleAccess;  // the tests read what start-up learnt

  bool handle_events();
  // Takes the cell size the replies or the window's pixels now tell; when it is new and a view
  // is made, makes the view anew for it. True when the view was made anew.
  bool update_cell_size();
  // What the terminal's replies so far tell it can show.
  void learn_capabilities();
  void show_graphics();
  void leave_graphics();

  platform::Terminal& terminal_;
  platform::TickClock& clock_;
  terminal::KeyDecoder decoder_;
  TextRenderer renderer_;
  Capabilities capabilities_;
  const console::Screen* screen_ = nullptr;
  graphics::PixelScreen* pixels_ = nullptr;
  std::unique_ptr<GraphicsView> view_;
  RestoreStack restore_stack_;
  std::optional<RestoreStack::StepId> graphics_step_;  // while the graphics view is shown
  std::optional<RestoreStack::StepId> notice_step_;    // while the too-small notice is shown
  std::optional<platform::TerminalSize> drawn_size_;   // the size the screen was last drawn for
  bool cell_size_asked_ = false;  // the terminal answered the cell-size query at start-up
  bool input_ended_ = false;
  bool restored_ = false;
  std::array<char, 256> buffer_{};
};

}  // namespace terminal
