// What the program changed on the terminal, as one stack of undo steps unwound on every exit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/terminal.hpp"

namespace terminal {

// The stack's base is the terminal's own modes (raw mode): the terminal entered them before
// anything else and undoes them itself, last, after every byte above them has been written; its
// signal handlers do the same after sending the prepared bytes, which is why those bytes are only
// the escape-level steps above the base.
class RestoreStack {
 public:
  using StepId = std::size_t;

  struct Step {
    // Sent by an exit by signal; it needs nothing of the program's state.
    std::string emergency;
    // The normal end's bytes, which may use the program's state; none: the emergency bytes.
    std::function<void(std::string& out)> undo;
    // Harmless to send again (a reset, not the removal of something shown): kept in the prepared
    // bytes after a normal unwind, for a signal that comes during the exit that follows.
    bool repeatable = false;
  };

  explicit RestoreStack(platform::Terminal& terminal) : terminal_(terminal) {}
  RestoreStack(const RestoreStack&) = delete;
  RestoreStack& operator=(const RestoreStack&) = delete;

  // Pushes a step and prepares the signal path's bytes anew.
  StepId push(Step step);
  // A step's emergency bytes changed (what there is to remove grew).
  void set_emergency(StepId id, std::string bytes);
  const std::string& emergency(StepId id) const;
  // Undoes the top step, which must be `id`: writes its bytes, then forgets it.
  void pop(StepId id);
  // Undoes every step, top first, in one write; then the terminal's own modes. Without the
  // program's state at hand (an exception unwinding past it) each step sends its emergency bytes.
  void unwind(bool state_at_hand = true);

  // What a signal sends: the emergency bytes of the steps, top first.
  std::string prepared() const;

 private:
  struct Entry {
    StepId id = 0;
    Step step;
    bool undone = false;  // a repeatable step kept only for the prepared bytes
  };

  void prepare();
  Entry& top(StepId id);

  platform::Terminal& terminal_;
  std::vector<Entry> entries_;
  StepId next_id_ = 1;
};

}  // namespace terminal
