// A terminal for tests: scripted input and silences, every byte written kept, a settable size,
// events and environment.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "platform/terminal.hpp"

namespace fakes {

class FakeTerminal final : public platform::Terminal {
 public:
  // Input, in script order. A read takes bytes from the first chunk only (at most what fits),
  // so chunks arrive as separate reads; when the script is done the input has ended.
  void add_input(std::string_view bytes);
  // A read with a timeout gives 0 here, as if no byte came in time (a kept clock moves on by the
  // timeout); a read without one skips it, as a blocking read simply waits longer.
  void add_pause();
  // No byte for `length` of time: reads with a timeout give 0 until it has passed. With a clock
  // kept (keep_time_on), each such read moves it on by its timeout, or what is left of `length`;
  // without one this is a pause.
  void add_silence(std::chrono::milliseconds length);
  // Reads that wait move `clock` on as long as they wait, as a real terminal's would.
  void keep_time_on(FakeClock& clock) { clock_ = &clock; }
  // The read that reaches this point returns 0 with these events pending.
  void add_events(Events events);
  // The read that reaches this point finds the window at `size`, and returns 0 with a resize
  // pending.
  void add_resize(platform::TerminalSize size);
  // Events pending at once, before any read.
  void inject_events(Events events);

  void set_size(platform::TerminalSize size) { size_ = size; }
  void set_interactive(bool interactive) { interactive_ = interactive; }
  void set_environment(const std::string& name, const std::string& value) {
    environment_[name] = value;
  }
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
  std::optional<std::string> environment(std::string_view name) const override;
  bool erases_in_background_colour() const override { return back_colour_erase_; }
  bool line_feed_returns() const override { return line_feed_returns_; }
  Events take_events() override;
  void set_restore_sequence(std::string_view bytes) override { restore_sequence_ = bytes; }

 private:
  struct Step {
    enum class Kind { kBytes, kPause, kEvents, kSilence, kResize } kind = Kind::kBytes;
    std::string bytes;
    Events events;
    std::chrono::milliseconds left{};  // of a silence
  };

  std::deque<Step> script_;
  FakeClock* clock_ = nullptr;
  std::map<std::string, std::string, std::less<>> environment_;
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
