// A terminal for tests: scripted input, every byte written kept, a settable size and events.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal.hpp"

namespace fakes {

class FakeTerminal final : public platform::Terminal {
 public:
  // Input, in script order. A read takes bytes from the first chunk only (at most what fits),
  // so chunks arrive as separate reads; when the script is done the input has ended.
  void add_input(std::string_view bytes);
  // A read with a timeout gives 0 here, as if no byte came in time; a read without one skips
  // it, as a blocking read simply waits longer.
  void add_pause();
  // The read that reaches this point returns 0 with these events pending.
  void add_events(Events events);
  // The read that reaches this point finds the window at `size`, and returns 0 with a resize
  // pending.
  void add_resize(platform::TerminalSize size);
  // Events pending at once, before any read.
  void inject_events(Events events);

  void set_size(platform::TerminalSize size) { size_ = size; }
  void set_interactive(bool interactive) { interactive_ = interactive; }
  void set_back_colour_erase(bool erase) { back_colour_erase_ = erase; }
  // As a tty with ONLCR: every line feed written is kept as CR LF.
  void set_line_feed_returns(bool returns) { line_feed_returns_ = returns; }

  // Everything written, and each write call on its own.
  const std::string& output() const noexcept { return output_; }
  const std::vector<std::string>& writes() const noexcept { return writes_; }
  void clear_output();
  const std::string& restore_sequence() const noexcept { return restore_sequence_; }
  // The timeout of every read, in order (nullopt: waiting without a limit).
  const std::vector<std::optional<std::chrono::milliseconds>>& read_timeouts() const noexcept {
    return read_timeouts_;
  }
  bool input_done() const noexcept { return script_.empty(); }

  void write(std::string_view bytes) override;
  std::optional<std::size_t> read(std::span<char> into,
                                  std::optional<std::chrono::milliseconds> timeout) override;
  platform::TerminalSize size() override { return size_; }
  bool interactive() const override { return interactive_; }
  bool erases_in_background_colour() const override { return back_colour_erase_; }
  bool line_feed_returns() const override { return line_feed_returns_; }
  Events take_events() override;
  void set_restore_sequence(std::string_view bytes) override { restore_sequence_ = bytes; }

 private:
  struct Step {
    enum class Kind { kBytes, kPause, kEvents, kResize } kind = Kind::kBytes;
    std::string bytes;
    Events events;
  };

  std::deque<Step> script_;
  std::deque<platform::TerminalSize> resizes_;  // the sizes of the resize steps, in order
  Events pending_;
  platform::TerminalSize size_;
  bool interactive_ = true;
  bool back_colour_erase_ = true;
  bool line_feed_returns_ = false;
  std::string output_;
  std::vector<std::string> writes_;
  std::string restore_sequence_;
  std::vector<std::optional<std::chrono::milliseconds>> read_timeouts_;
};

}  // namespace fakes
