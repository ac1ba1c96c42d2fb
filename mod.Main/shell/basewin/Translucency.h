// CanDrawTranslucentWindows: whether a top-level window's transparent pixels show what lies
// beneath it on this display: always offscreen and on Wayland; on X11 only while a compositing
// manager runs (else they would show black). The frameless base draws its drop shadow in
// transparent margins only when this holds, and an opaque light rim otherwise.
#pragma once

bool CanDrawTranslucentWindows();
