// WriteAnimatedGif: writes frames as a looping GIF89a animation (the splash's busy image). The
// palette is one transparent entry and the 216 colours of the 6 x 6 x 6 cube; each pixel takes
// the nearest cube colour after its translucent edge is blended onto white, and pixels less
// than an eighth opaque become transparent.
#pragma once

#include <QImage>
#include <QString>
#include <QVector>

bool WriteAnimatedGif(const QString& path, const QVector<QImage>& frames, int delayCentiseconds);
