// The longest an online check or download of the program waits on the network, and so the
// longest its thread takes to stop: [Public] "NetworkTimeoutSec" of "../res/UIConfig.ini"
// (read directly, as the region update runs before the UI services are up), 1 to 120
// seconds, 15 when absent or not a number. In milliseconds. Any thread.
#pragma once

int NetworkTimeoutMs();
