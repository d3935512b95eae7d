// The byte-level terminal: bytes out, bytes in with a timeout, its size, the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct TerminalSize {
  int columns = 80;
  int rows = 25;
  int pixel_width = 0;  // of the whole text area, where the terminal tells it; 0 otherwise
  int pixel_height = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Writes every byte (short writes and interruptions are the implementation's business).
  virtual void write(std::string_view bytes) = 0;
  // Reads what is available, waiting at most `timeout` (forever when empty). Gives the number of
  // bytes read, 0 on timeout, or nullopt when the input has ended. Returns early, with 0, when an
  // event needs attention (see events()).
  virtual std::optional<std::size_t> read(std::span<char> into,
                                          std::optional<std::chrono::milliseconds> timeout) = 0;
  virtual TerminalSize size() = 0;
  // True when the terminal is a real one that answers queries (a tty both ways).
  virtual bool interactive() const = 0;
  // The process's environment variable `name` (TERM and those some terminals set to name
  // themselves); nullopt when it is unset.
  virtual std::optional<std::string> environment(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
  // True when the kernel sends each line feed written as CR LF (the tty's ONLCR), so that a line
  // feed alone also brings the cursor to column 1.
  virtual bool line_feed_returns() const { return false; }

  // True when erasing (and scrolling in new lines) fills with the background colour in force;
  // otherwise such cells show the terminal's own default background and must be written.
  virtual bool erases_in_background_colour() const { return true; }

  // Events noted since the last call (resize, continued after a stop), then cleared.
  struct Events {
    bool resized = false;
    bool continued = false;
  };
  virtual Events take_events() { return {}; }

  // Puts the terminal's own modes (raw mode) back as they were found; again does nothing.
  virtual void restore() {}

  // The bytes that put the terminal back as the user had it (cursor shown, colours and scroll
  // region reset, images removed), kept ready for an emergency exit by signal.
  virtual void set_restore_sequence(std::string_view bytes) { (void)bytes; }
};

}  // namespace platform
