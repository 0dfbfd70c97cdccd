#pragma once

class QSettings;

// How many "still running" balloons this start may show when the window hides to the tray: the setting
// "remainingTrayHideInfos" (3 when missing), stored back one lower unless it is 0 already, so the hint
// appears on at most three starts.
unsigned takeTrayHideHints(QSettings& settings);
