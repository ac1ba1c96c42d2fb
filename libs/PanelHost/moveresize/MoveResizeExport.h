// What the move and resize code offers outside the UI-manager library (its tests, the
// benchmarks) is exported by name; everything else stays hidden like the rest of the library.
#pragma once

#define MOVERESIZE_EXPORT __attribute__((visibility("default")))
