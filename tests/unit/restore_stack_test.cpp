// The restore stack: undo order, the bytes prepared for a signal, and an exit by exception.
#include "terminal/restore_stack.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/terminal_console.hpp"

namespace {

using terminal::RestoreStack;

// Keeps writes and the undo of the terminal's own modes in the order they came.
class LoggingTerminal final : public platform::Terminal {
 public:
  void write(std::string_view bytes) override { log.push_back("write " + std::string(bytes)); }
  std::optional<std::size_t> read(std::span<char>,
                                  std::optional<std::chrono::milliseconds>) override {
    return std::nullopt;
  }
  platform::TerminalSize size() override { return {}; }
  bool interactive() const override { return false; }
  void restore() override { log.push_back("modes"); }
  void set_restore_sequence(std::string_view bytes) override { prepared = bytes; }

  std::vector<std::string> log;
  std::string prepared;
};

RestoreStack::Step step(std::string emergency, std::string undo, bool repeatable) {
  RestoreStack::Step s{.emergency = std::move(emergency), .undo = {}, .repeatable = repeatable};
  if (!undo.empty()) s.undo = [undo](std::string& out) { out += undo; };
  return s;
}

TEST(RestoreStack, UnwindsTopFirstInOneWriteAndTheModesLast) {
  struct Case {
    const char* name;
    bool state_at_hand;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"normal end", true, {"write [c][b-emergency][a]", "modes"}},
      {"without the program's state", false, {"write <c>[b-emergency]<a>", "modes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggingTerminal terminal;
    RestoreStack stack(terminal);
    stack.push(step("<a>", "[a]", true));
    EXPECT_EQ(terminal.prepared, "<a>");
    stack.push(step("[b-emergency]", "", false));
    stack.push(step("<c>", "[c]", false));
    EXPECT_EQ(terminal.prepared, "<c>[b-emergency]<a>");
    EXPECT_TRUE(terminal.log.empty()) << "pushing sends nothing";

    stack.unwind(c.state_at_hand);
    EXPECT_EQ(terminal.log, c.log);
    // Only the reset that is harmless to repeat stays armed for a signal during the exit.
    EXPECT_EQ(terminal.prepared, "<a>");
    stack.unwind();
    EXPECT_EQ(terminal.log.size(), c.log.size() + 1) << "a second unwind sends no bytes again";
    EXPECT_EQ(terminal.log.back(), "modes");
  }
}

TEST(RestoreStack, PopUndoesTheTopStepAndPreparesTheRest) {
  LoggingTerminal terminal;
  RestoreStack stack(terminal);
  const RestoreStack::StepId base = stack.push(step("<a>", "", true));
  const RestoreStack::StepId shown = stack.push(step("<img>", "[leave]", false));
  EXPECT_THROW(stack.pop(base), std::logic_error) << "steps are undone in reverse order";
  stack.set_emergency(shown, "<img><patch>");
  EXPECT_EQ(stack.emergency(shown), "<img><patch>");
  EXPECT_EQ(terminal.prepared, "<img><patch><a>");
  stack.pop(shown);
  EXPECT_EQ(terminal.log, std::vector<std::string>{"write [leave]"});
  EXPECT_EQ(terminal.prepared, "<a>");
  EXPECT_THROW(stack.pop(shown), std::logic_error);
  EXPECT_THROW(stack.set_emergency(shown, "x"), std::logic_error);
}

// An exception past the device (no restore called) still removes the graphics view and puts
// the cursor, colours and scroll region back: the bytes a signal would have sent.
TEST(RestoreStack, ADeviceLeftByAnExceptionPutsTheTerminalBack) {
  fakes::FakeTerminal terminal;
  terminal.set_interactive(false);
  fakes::FakeClock clock;
  fakes::FakeEncoding encoding;
  std::string prepared;
  try {
    terminal::TerminalConsole device(terminal, clock, encoding);
    graphics::PixelScreen pixels;
    console::Screen screen(pixels, device);
    device.attach(screen, pixels);
    device.start();
    screen.enter_graphics_mode();
    pixels.fill_box(0, 0, 100, 50, 4);
    device.present();
    prepared = terminal.restore_sequence();
    throw std::runtime_error("failure on the way out");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(terminal.writes().empty());
  EXPECT_EQ(terminal.writes().back(), prepared);
  // The character-cell view (a terminal that answers no query) erases its lines to leave.
  EXPECT_NE(prepared.find("\x1b[2K"), std::string::npos) << "the view removed";
  const std::string text_reset =
      "\x1b"
      "7\x1b[r\x1b"
      "8\x1b[0m\x1b[?25h";
  ASSERT_GT(prepared.size(), text_reset.size());
  EXPECT_EQ(prepared.substr(prepared.size() - text_reset.size()), text_reset)
      << "cursor, colours and scroll region last";
}

}  // namespace
