// GetDisplayScaleFactor: the primary display's height in pixels divided by 800, as a whole
// number, at least 1 (768 -> 1, 1080 -> 1, 1600 -> 2, 2160 -> 2, 2400 -> 3). The height is the
// one the platform layer reports for the display (its host profile's screen height), so it can
// be asked before the application object exists; a height of 0 (no display known) gives 1.
#pragma once

int GetDisplayScaleFactor();
