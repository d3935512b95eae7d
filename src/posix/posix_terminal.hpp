// The process's own terminal on fds 0 and 1: raw mode, reads with a timeout, and its signals.
#pragma once

#include <optional>

#include "platform/terminal.hpp"

namespace posix {

// Only one may exist at a time: the signal handlers share its prepared data.
class PosixTerminal final : public platform::Terminal {
 public:
  // On a tty both ways, enters raw mode at once; installs the signal handlers either way.
  PosixTerminal();
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void write(std::string_view bytes) override;
  std::optional<std::size_t> read(std::span<char> into,
                                  std::optional<std::chrono::milliseconds> timeout) override;
  platform::TerminalSize size() override;
  bool interactive() const override { return interactive_; }
  std::optional<std::string> environment(std::string_view name) const override;
  // From the terminfo entry of $TERM; false when there is none.
  bool erases_in_background_colour() const override { return back_colour_erase_; }
  bool line_feed_returns() const override { return line_feed_returns_; }
  Events take_events() override;
  // Kept in a fixed buffer for the handlers; a sequence longer than it is cut at its last
  // escape sequence that fits.
  void set_restore_sequence(std::string_view bytes) override;

  // The destructor does it too.
  void restore() override;

 private:
  bool interactive_ = false;
  bool back_colour_erase_ = false;
  bool line_feed_returns_ = false;  // the output tty turns LF into CR LF
  bool input_ended_ = false;
  std::optional<platform::TerminalSize> size_;  // as last asked
  bool size_stale_ = false;                     // a resize or a stop came since
};

}  // namespace posix
