#pragma once
// Whether a window could be shown: asked before the application object exists, because Qt ends
// the process when the platform it was told to use cannot open its display.
#include <QString>

// True when the X server named by DISPLAY accepts a connection (and its authorisation), or the
// Wayland compositor named by WAYLAND_DISPLAY accepts one on its socket.
bool DisplayReachable();

// Picks the offscreen platform for this process when no display is reachable and no platform
// was asked for explicitly, so a run without a window needs no display. Answers whether a
// display is there for windows. Must run before QApplication is created.
bool ChooseWindowPlatform();
