// The undo stack: steps pushed as the terminal is changed, unwound top first, bytes prepared.
#include "terminal/restore_stack.hpp"

#include <algorithm>
#include <stdexcept>

namespace terminal {

RestoreStack::StepId RestoreStack::push(Step step) {
  const StepId id = next_id_++;
  entries_.push_back(Entry{id, std::move(step), false});
  prepare();
  return id;
}

const std::string& RestoreStack::emergency(StepId id) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const Entry& entry) { return entry.id == id; });
  if (it == entries_.end()) throw std::logic_error("no such restore step");
  return it->step.emergency;
}

void RestoreStack::set_emergency(StepId id, std::string bytes) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const Entry& entry) { return entry.id == id; });
  if (it == entries_.end()) throw std::logic_error("no such restore step");
  it->step.emergency = std::move(bytes);
  prepare();
}

RestoreStack::Entry& RestoreStack::top(StepId id) {
  if (entries_.empty() || entries_.back().id != id || entries_.back().undone)
    throw std::logic_error("restore steps are undone in reverse order");
  return entries_.back();
}

void RestoreStack::pop(StepId id) {
  Entry& entry = top(id);
  std::string out;
  if (entry.step.undo) {
    entry.step.undo(out);
  } else {
    out = entry.step.emergency;
  }
  if (!out.empty()) terminal_.write(out);
  entries_.pop_back();
  prepare();
}

void RestoreStack::unwind(bool state_at_hand) {
  std::string out;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->undone) continue;
    if (state_at_hand && it->step.undo) {
      it->step.undo(out);
    } else {
      out += it->step.emergency;
    }
    it->undone = true;
  }
  if (!out.empty()) terminal_.write(out);
  terminal_.restore();
  std::erase_if(entries_, [](const Entry& entry) { return !entry.step.repeatable; });
  prepare();
}

std::string RestoreStack::prepared() const {
  std::string bytes;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) bytes += it->step.emergency;
  return bytes;
}

void RestoreStack::prepare() {
  terminal_.set_restore_sequence(prepared());
}

}  // namespace terminal
