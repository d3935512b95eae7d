// The 16 colours of the PC palette as RGB, for the graphics views.
#pragma once

#include <array>
#include <cstdint>

namespace terminal {

struct Rgb {
  std::uint8_t r, g, b;
};

// Colour numbers 0-15: black, blue, green, cyan, red, magenta, brown, light grey, then the
// bright eight (dark grey .. white).
inline constexpr std::array<Rgb, 16> kPcPalette = {{{0, 0, 0},
                                                    {0, 0, 170},
                                                    {0, 170, 0},
                                                    {0, 170, 170},
                                                    {170, 0, 0},
                                                    {170, 0, 170},
                                                    {170, 85, 0},
                                                    {170, 170, 170},
                                                    {85, 85, 85},
                                                    {85, 85, 255},
                                                    {85, 255, 85},
                                                    {85, 255, 255},
                                                    {255, 85, 85},
                                                    {255, 85, 255},
                                                    {255, 255, 85},
                                                    {255, 255, 255}}};

}  // namespace terminal
