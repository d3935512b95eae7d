// The start-up probe: the queries sent to the terminal, the wait for its replies, and what the
// replies tell it can show.
#pragma once

#include <chrono>
#include <span>

#include "platform/terminal.hpp"
#include "platform/tick_clock.hpp"
#include "terminal/key_decoder.hpp"
#include "terminal/views/graphics_view.hpp"

namespace terminal {

// How long the probe waits for the first byte of the terminal's replies, and the longest it
// waits for all of them.
inline constexpr std::chrono::milliseconds kReplyWait{200};
inline constexpr std::chrono::milliseconds kReplyCap{1000};

// Whether the terminal's identity (TERM and the variables some terminals set) makes a kitty
// graphics query safe to send (others may show an unknown APC sequence as text).
bool kitty_query_safe(const platform::Terminal& terminal);

// Sends the queries and feeds the replies to `decoder`, reading through `buffer` and timing the
// wait on `clock`; keys typed meanwhile stay queued in the decoder. False when the input ended
// meanwhile.
bool ask_terminal(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer,
                  platform::TickClock& clock);

// Asks the cell size again (after a resize, which may come from a font change) and waits for
// the answer as ask_terminal() does; the events that came meanwhile are added to `events`.
// False when the input ended meanwhile.
bool ask_cell_size(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer,
                   platform::TickClock& clock, platform::Terminal::Events& events);

// What the replies so far tell the terminal can show; the window's pixel size stands in for an
// unanswered cell-size query.
void learn_capabilities_from(const TerminalReplies& replies, platform::Terminal& terminal,
                             Capabilities& capabilities);

}  // namespace terminal
