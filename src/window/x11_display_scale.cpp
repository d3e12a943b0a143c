/*
 * Gathers a display's resolution and the size of the monitor at a given point, then lets
 * choose_window_scale turn them into a scale. Whole-screen figures are filled in first and
 * replaced only where RandR supplies better ones, so a server without monitor data still yields an
 * answer. A scale given on the command line bypasses all of this.
 */
#include "window/x11_display_scale.h"

#include "window/window_options.h"

#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

namespace {

// Xft.dpi as desktops set it (xrdb); 0 when absent.
double resource_dpi(Display* d) {
    const char* resources = XResourceManagerString(d);
    if (!resources) return 0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db) return 0;
    char* type = nullptr;
    XrmValue value{};
    double dpi = 0;
    // The value points into the database, so it is converted before the database is destroyed.
    // Text that is not a number becomes 0, which counts as absent.
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
        dpi = std::atof(value.addr);
    XrmDestroyDatabase(db);
    return dpi > 0 ? dpi : 0;
}

// 3840 pixels across 600 mm give 162.56 dpi; an unreported width gives 0, meaning unknown.
double dpi_of(int pixels, int millimetres) {
    return millimetres > 0 ? pixels * 25.4 / millimetres : 0;
}

} // namespace

display_facts read_display_facts(Display* d, int x, int y) {
    display_facts facts;
    int screen = DefaultScreen(d);
    int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
    facts.monitor_width = width, facts.monitor_height = height;
    double physical_dpi = dpi_of(width, DisplayWidthMM(d, screen));

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Monitor queries need RandR 1.5, which this sum turns into 105.
    if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
        major * 100 + minor >= 105) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, RootWindow(d, screen), True, &count);
        const XRRMonitorInfo* chosen = nullptr;
        for (int i = 0; i < count && !chosen; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            if (m.x <= x && x < m.x + m.width && m.y <= y && y < m.y + m.height) chosen = &m;
        }
        // When no monitor contains the point, the primary one is taken, then the first.
        for (int i = 0; i < count && !chosen; ++i)
            if (monitors[i].primary) chosen = &monitors[i];
        if (!chosen && count > 0) chosen = &monitors[0];
        if (chosen && chosen->width > 0 && chosen->height > 0) {
            facts.monitor_width = chosen->width, facts.monitor_height = chosen->height;
            if (chosen->mwidth > 0) physical_dpi = dpi_of(chosen->width, chosen->mwidth);
        }
        // chosen points into this array, so it must not be used after this.
        if (monitors) XRRFreeMonitors(monitors);
    }
    double dpi = resource_dpi(d);
    facts.dpi = dpi > 0 ? dpi : physical_dpi;
    return facts;
}

int32_t window_scale_for_display(Display* display, int x, int y, int32_t frame_width,
                                 int32_t frame_height) {
    if (int32_t asked = requested_window_scale()) return asked;
    return choose_window_scale(read_display_facts(display, x, y), frame_width, frame_height);
}
