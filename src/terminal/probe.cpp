// The start-up probe: queries, the wait for the replies, and the capabilities they tell.
#include "terminal/probe.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/escapes.hpp"

namespace terminal {

namespace {

using escapes::kCellSizeQuery;
using escapes::kCursorPositionQuery;
using escapes::kDeviceAttributesQuery;
using escapes::kKittyQuery;
using escapes::kSixelGeometryQuery;

bool contains(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}
bool equals(const std::optional<std::string>& text, std::string_view other) {
  return text && *text == other;
}

// Reads the replies to the queries just sent. The wait ends with the last reply, after
// kReplyWait with no byte, or at kReplyCap; a reply slower than that is taken later, as keys are
// read, and never becomes keys.
bool wait_for_replies(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer,
                      platform::TickClock& clock, platform::Terminal::Events& events) {
  const std::chrono::nanoseconds cap = clock.monotonic_now() + kReplyCap;
  std::chrono::nanoseconds deadline = clock.monotonic_now() + kReplyWait;
  while (decoder.expecting_replies()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, cap) -
                                                                   clock.monotonic_now());
    if (left.count() <= 0) break;
    const std::optional<std::size_t> count = terminal.read(buffer, left);
    if (!count) {
      decoder.timeout();
      return false;
    }
    if (*count == 0) {
      // An event (kept for the caller), or silence: a string no query asked for ends here; a
      // reply begun may still go on at a slow terminal's pace.
      const platform::Terminal::Events noted = terminal.take_events();
      events.resized = events.resized || noted.resized;
      events.continued = events.continued || noted.continued;
      if (noted.resized || noted.continued) continue;
      if (!decoder.in_reply()) decoder.timeout();
      break;
    }
    for (std::size_t i = 0; i < *count; ++i) decoder.feed(buffer[i]);
    deadline = clock.monotonic_now() + kReplyWait;
  }
  return true;
}

}  // namespace

bool kitty_query_safe(const platform::Terminal& terminal) {
  const std::optional<std::string> window = terminal.environment("KITTY_WINDOW_ID");
  const std::optional<std::string> program = terminal.environment("TERM_PROGRAM");
  return contains(terminal.environment("TERM"), "kitty") || equals(program, "WezTerm") ||
         equals(program, "ghostty") || (window && !window->empty());
}

bool ask_terminal(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer,
                  platform::TickClock& clock) {
  std::string queries;
  queries += kCursorPositionQuery;
  queries += kCellSizeQuery;
  queries += kSixelGeometryQuery;
  if (kitty_query_safe(terminal)) queries += kKittyQuery;
  // Practically every terminal answers this one, and in order, so its reply ends the wait.
  queries += kDeviceAttributesQuery;
  decoder.expect_replies(queries.find(kKittyQuery) != std::string::npos);
  terminal.write(queries);
  // Nothing is drawn yet, so an event meanwhile leaves nothing to redraw.
  platform::Terminal::Events events;
  return wait_for_replies(terminal, decoder, buffer, clock, events);
}

bool ask_cell_size(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer,
                   platform::TickClock& clock, platform::Terminal::Events& events) {
  std::string queries;
  queries += kCellSizeQuery;
  queries += kDeviceAttributesQuery;  // again the end of the answers
  decoder.expect_replies(false);
  decoder.stop_awaiting_cursor();  // no cursor report is asked: the bytes would be a key
  terminal.write(queries);
  return wait_for_replies(terminal, decoder, buffer, clock, events);
}

void learn_capabilities_from(const TerminalReplies& replies, platform::Terminal& terminal,
                             Capabilities& capabilities) {
  capabilities.sixel = replies.attributes && replies.attributes->sixel;
  capabilities.kitty = replies.kitty_graphics;
  if (replies.sixel_geometry) {
    capabilities.sixel_width_px = replies.sixel_geometry->width_px;
    capabilities.sixel_height_px = replies.sixel_geometry->height_px;
  }
  if (replies.cell_size) {
    capabilities.cell_width_px = replies.cell_size->width_px;
    capabilities.cell_height_px = replies.cell_size->height_px;
  } else if (const platform::TerminalSize size = terminal.size();
             size.columns > 0 && size.rows > 0 && size.pixel_width >= size.columns &&
             size.pixel_height >= size.rows) {
    // No reply to the cell-size query: the window's pixel size, where the terminal tells the
    // kernel, gives it too (so a sixel view can send changed cells instead of whole images).
    capabilities.cell_width_px = size.pixel_width / size.columns;
    capabilities.cell_height_px = size.pixel_height / size.rows;
  }
}

}  // namespace terminal
