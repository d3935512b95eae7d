// The switch to the graphics screen and filled boxes, checked against the screen mode.
#pragma once

#include "core/site.hpp"

namespace graphics {
class PixelScreen;
}

namespace console {

class Screen;

// set_graphics_screen: the 640x480 screen, cleared, cursor at 1,1, graphics text colour 15; a
// second call keeps pixels and cursor and only sets the graphics text colour back to 15.
void set_graphics_screen(Screen& screen, graphics::PixelScreen& pixels);

// fill_box: error 5 on the text screen, else the pixel screen's filled box.
void fill_box(Screen& screen, graphics::PixelScreen& pixels, double x1, double y1, double x2,
              double y2, double colour, core::Site site = std::source_location::current());

}  // namespace console
