#pragma once

#include <xcb/xcb.h>

// The connection of this process's X11 platform, or null on another platform.
xcb_connection_t* x11Connection();

// Whether pixels of `depth` and `visual` travel in the layout of QImage::Format_RGB32: 24-bit
// true colour stored in 32 bits, little-endian, red in the third byte.
bool storesRgb32(xcb_connection_t* connection, xcb_visualid_t visual, uint8_t depth);
