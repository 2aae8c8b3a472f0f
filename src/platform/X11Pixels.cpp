/*
 * Tells code that draws straight over the X connection which connection Qt holds, and whether the
 * server takes rows of 32-bit pixels as they lie in memory. The second answer comes from the setup
 * data received at connect time, so asking costs no round trip.
 */
#include "platform/X11Pixels.h"

#include <QGuiApplication>

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool storesRgb32(xcb_connection_t* connection, xcb_visualid_t visual, uint8_t depth)
{
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian || depth != 24)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool thirtyTwoBits = false;
    // Depth 24 alone does not settle the size in memory: a server may pack such pixels into 24
    // bits, and four-byte pixels would then land skewed.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            thirtyTwoBits = it.data->bits_per_pixel == 32;
    if (!thirtyTwoBits)
        return false;
    // The first entry with this id decides; an id listed under no screen falls through to false.
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem; xcb_screen_next(&roots))
        for (auto depths = xcb_screen_allowed_depths_iterator(roots.data); depths.rem; xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == visual)
                    return depths.data->depth == depth && visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR
                           && visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00
                           && visuals.data->blue_mask == 0xff;
    return false;
}
