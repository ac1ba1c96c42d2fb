/*
 * Fits y = a*x^2 + b*x + offset, with x measured from the midpoint, to the two end points and
 * samples it at evenly spaced x positions.
 */
#include "shell/animation/FlightPath.h"

#include <cstdlib>

FlightPath::FlightPath(const QPoint& start, const QPoint& end) {
    middle = (end.x() + start.x()) / 2;
    offset = end.y() - kHeight;
    const float u = static_cast<float>(end.x() - middle);
    const float v = static_cast<float>(start.x() - middle);
    const float p = static_cast<float>(kHeight);
    const float q = static_cast<float>(start.y() + kHeight - end.y());
    const float d = u * u * v - v * v * u;
    // Equal start and end x make d and u zero; a and b then keep their default of 1 and Y yields
    // offset.
    if (d != 0.0f) a = (v * p - q * u) / d;
    if (u != 0.0f) b = (p - a * u * u) / u;
}

int FlightPath::Y(int x) const {
    const float t = -static_cast<float>(x - middle);
    return static_cast<int>(a * t * t - b * t + static_cast<float>(offset));
}

QVector<FlightPath::KeyFrame> FlightPath::KeyFrames(const QPoint& start, const QPoint& end) const {
    QVector<KeyFrame> frames;
    // A flight from x 100 to 1000 has a step of 100 and frames at 200 to 900; the end itself is
    // left to the caller.
    const int step = std::abs(start.x() - end.x()) / (kSteps + 1);
    float at = 0.0f;
    for (int i = 1; i <= kSteps; ++i) {
        const int x = start.x() < end.x() ? start.x() + i * step : start.x() - i * step;
        at += 0.1f;
        frames.append({static_cast<qreal>(at), QRect(x, Y(x), kLogoSize, kLogoSize)});
    }
    return frames;
}
