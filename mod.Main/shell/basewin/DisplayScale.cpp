// GetDisplayScaleFactor: the display height from the platform layer's system metrics.
#include "shell/basewin/DisplayScale.h"

#include "platform/WinHost.h"

int GetDisplayScaleFactor() {
    const int height = GetSystemMetrics(SM_CYSCREEN);
    const int factor = height / 800;
    return factor > 1 ? factor : 1;
}
