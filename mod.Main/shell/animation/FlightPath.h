// The parabola along which a newly queued operation's logo flies from where its dialog stood
// to the apply button: through the start S, the end E and a crest 20 px above E halfway
// between them, sampled at eight key frames. Pure arithmetic, in single precision.
#pragma once

#include <QPoint>
#include <QRect>
#include <QVector>

struct FlightPath {
    static constexpr int kHeight = 20;
    static constexpr int kSteps = 8;
    static constexpr int kLogoSize = 50;

    int middle = 0;  // x halfway between S and E
    int offset = 0;  // E.y - 20
    float a = 1.0f;
    float b = 1.0f;

    FlightPath(const QPoint& start, const QPoint& end);
    int Y(int x) const;

    struct KeyFrame {
        qreal step;  // 0.1 ... 0.8
        QRect rect;  // 50 x 50 at the path point
    };
    // The eight intermediate key frames from S toward E.
    QVector<KeyFrame> KeyFrames(const QPoint& start, const QPoint& end) const;
};
