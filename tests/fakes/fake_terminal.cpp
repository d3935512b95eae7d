// The fake terminal: plays its input script and records the output.
#include "fakes/fake_terminal.hpp"

#include <algorithm>

namespace fakes {

// Plays the terminal from a queue of steps: the add_ calls append to script_, and read works from
// its front until a step gives it a result. Events bypass the bytes, gathering in pending_ from a
// step or from inject_events, and hold up the script until take_events clears them. Written bytes
// are kept twice, joined and per call.
void FakeTerminal::add_input(std::string_view bytes) {
  // An empty chunk would make a read return 0, the same answer as a wait in which no byte came.
  if (!bytes.empty()) script_.push_back(Step{Step::Kind::kBytes, std::string(bytes), {}});
}

void FakeTerminal::add_pause() {
  script_.push_back(Step{Step::Kind::kPause, {}, {}});
}

void FakeTerminal::add_silence(std::chrono::milliseconds length) {
  Step step{Step::Kind::kSilence, {}, {}};
  step.left = length;
  script_.push_back(step);
}

std::optional<std::string> FakeTerminal::environment(std::string_view name) const {
  const auto found = environment_.find(name);
  if (found == environment_.end()) return std::nullopt;
  return found->second;
}

void FakeTerminal::add_events(Events events) {
  script_.push_back(Step{Step::Kind::kEvents, {}, events});
}

void FakeTerminal::add_resize(platform::TerminalSize size) {
  // Size and step are queued together, so the front of resizes_ belongs to the first resize step
  // left in the script.
  resizes_.push_back(size);
  script_.push_back(Step{Step::Kind::kResize, {}, Events{.resized = true, .continued = false}});
}

void FakeTerminal::inject_events(Events events) {
  pending_.resized = pending_.resized || events.resized;
  pending_.continued = pending_.continued || events.continued;
}

void FakeTerminal::clear_output() {
  output_.clear();
  writes_.clear();
}

void FakeTerminal::write(std::string_view bytes) {
  std::string kept;
  for (const char c : bytes) {
    if (c == '\n' && line_feed_returns_) kept += '\r';
    kept += c;
  }
  output_ += kept;
  writes_.push_back(std::move(kept));
}

std::optional<std::size_t> FakeTerminal::read(std::span<char> into,
                                              std::optional<std::chrono::milliseconds> timeout) {
  read_timeouts_.push_back(timeout);
  // With events pending a read returns at once: no step is used up and the clock stands still.
  if (pending_.resized || pending_.continued) return 0;
  while (!script_.empty()) {
    Step& step = script_.front();
    switch (step.kind) {
      case Step::Kind::kPause:
        script_.pop_front();
        if (!timeout) continue;
        if (clock_ != nullptr) clock_->jump(*timeout);
        return 0;
      case Step::Kind::kSilence:
        if (clock_ == nullptr) {
          script_.pop_front();
          if (timeout) return 0;
          continue;
        }
        // A silence of 250 ms read with a timeout of 100 gives 0 twice, leaving 150 and then 50;
        // the third read waits those 50 and goes on to the next step. A timeout equal to what is
        // left ends the silence too.
        if (timeout && *timeout < step.left) {
          clock_->jump(*timeout);
          step.left -= *timeout;
          return 0;
        }
        clock_->jump(step.left);  // the wait ends with the bytes that follow
        script_.pop_front();
        continue;
      case Step::Kind::kResize:
        size_ = resizes_.front();
        resizes_.pop_front();
        [[fallthrough]];
      case Step::Kind::kEvents:
        inject_events(step.events);
        script_.pop_front();
        return 0;
      case Step::Kind::kBytes: {
        const std::size_t count = std::min(into.size(), step.bytes.size());
        std::copy_n(step.bytes.begin(), count, into.begin());
        step.bytes.erase(0, count);
        if (step.bytes.empty()) script_.pop_front();
        return count;
      }
    }
  }
  return std::nullopt;
}

platform::Terminal::Events FakeTerminal::take_events() {
  const Events events = pending_;
  pending_ = {};
  return events;
}

}  // namespace fakes
