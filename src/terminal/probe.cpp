// The start-up probe: queries, the wait for the replies, and the capabilities they tell.
#include "terminal/probe.hpp"

#include <algorithm>
#include <cstdlib>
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

bool contains(const char* text, std::string_view part) {
  return text != nullptr && std::string_view(text).find(part) != std::string_view::npos;
}
bool equals(const char* text, std::string_view other) {
  return text != nullptr && std::string_view(text) == other;
}
}  // namespace

bool kitty_query_safe(const char* term, const char* term_program, const char* kitty_window_id) {
  return contains(term, "kitty") || equals(term_program, "WezTerm") ||
         equals(term_program, "ghostty") ||
         (kitty_window_id != nullptr && kitty_window_id[0] != '\0');
}

bool ask_terminal(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer) {
  std::string queries;
  queries += kCursorPositionQuery;
  queries += kCellSizeQuery;
  queries += kSixelGeometryQuery;
  if (kitty_query_safe(std::getenv("TERM"), std::getenv("TERM_PROGRAM"),
                       std::getenv("KITTY_WINDOW_ID")))
    queries += kKittyQuery;
  // Practically every terminal answers this one, and in order, so its reply ends the wait.
  queries += kDeviceAttributesQuery;
  decoder.expect_replies(queries.find(kKittyQuery) != std::string::npos);
  terminal.write(queries);

  // The wait ends with the last reply, after kReplyWait with no byte, or at kReplyCap; a reply
  // slower than that is taken later, as keys are read, and never becomes keys.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point cap = Clock::now() + kReplyCap;
  Clock::time_point deadline = Clock::now() + kReplyWait;
  while (decoder.expecting_replies()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, cap) - Clock::now());
    if (left.count() <= 0) break;
    const std::optional<std::size_t> count = terminal.read(buffer, left);
    if (!count) {
      decoder.timeout();
      return false;
    }
    if (*count == 0) {
      // An event (nothing is drawn yet, so there is nothing to redraw), or silence: a string
      // no query asked for ends here; a reply begun may still go on at a slow terminal's pace.
      const platform::Terminal::Events events = terminal.take_events();
      if (events.resized || events.continued) continue;
      if (!decoder.in_reply()) decoder.timeout();
      break;
    }
    for (std::size_t i = 0; i < *count; ++i) decoder.feed(buffer[i]);
    deadline = Clock::now() + kReplyWait;
  }
  return true;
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
             size.pixel_width >= size.columns && size.pixel_height >= size.rows) {
    // No reply to the cell-size query: the window's pixel size, where the terminal tells the
    // kernel, gives it too (so a sixel view can send changed cells instead of whole images).
    capabilities.cell_width_px = size.pixel_width / size.columns;
    capabilities.cell_height_px = size.pixel_height / size.rows;
  }
}

}  // namespace terminal
