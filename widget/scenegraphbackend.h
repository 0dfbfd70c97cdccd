#pragma once

// Qt Quick aborts the process when it cannot create an OpenGL context (a virtual machine or remote desktop
// without GL). Called before the first Qt Quick window exists: when no context can be made current, the
// software scene graph is chosen instead, with an Info line. A backend chosen by QT_QUICK_BACKEND is kept.
// True when the software scene graph is in use after the call.
bool chooseSceneGraphBackend();
