// render-art: renders the program's artwork from its vector sources. Reads the art list
// (res/art/art.list), renders each entry's SVG with QtSvg into the output folder (the runnable
// tree's res/), and writes there the list of the files it made (art-manifest.txt).
//
// The art list, one entry per line (a line starting with '#' is a comment):
//   palette <name> <token>=<c0>,<c1>,<c2>,<c3> ...   state colours: normal, hover, pressed,
//                                                     disabled ("none" for no colour)
//   <output> <source.svg> <width>x<height> [frames] [palette] [state=N] [angle=A]
// A strip of n frames renders the source n times side by side; frame i takes the palette's
// i-th colour for every {token} of the source (and {token-op} for its opacity, 0 for "none");
// state=N renders a single frame in the colours of state N. {angle} is A degrees (0 unless
// given); a ".gif" output is an animation of n frames in which {angle} turns once around; a
// ".ico" output is written as an icon. Outputs may name a subfolder ("loading/loading00.png").
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

#include "GifWriter.h"

namespace {

struct Colour {
    QString rgb = QStringLiteral("#000000");
    double opacity = 0.0;
};

using Palette = QMap<QString, QVector<Colour>>;

Colour ParseColour(const QString& text) {
    Colour colour;
    if (text == QLatin1String("none")) return colour;
    QString hex = text;
    if (hex.size() == 9) {  // #rrggbbaa
        colour.opacity = hex.mid(7, 2).toInt(nullptr, 16) / 255.0;
        hex = hex.left(7);
    } else {
        colour.opacity = 1.0;
    }
    colour.rgb = hex;
    return colour;
}

bool ParsePalette(const QStringList& words, QMap<QString, Palette>& palettes, QString& error) {
    if (words.size() < 3) {
        error = QStringLiteral("a palette needs a name and tokens");
        return false;
    }
    Palette palette;
    for (int i = 2; i < words.size(); ++i) {
        const int eq = words[i].indexOf('=');
        const QStringList colours = words[i].mid(eq + 1).split(',');
        if (eq <= 0 || colours.size() != 4) {
            error = QStringLiteral("bad token %1").arg(words[i]);
            return false;
        }
        for (const QString& c : colours) palette[words[i].left(eq)].push_back(ParseColour(c));
    }
    palettes.insert(words[1], palette);
    return true;
}

QByteArray Substitute(QByteArray svg, const Palette& palette, int state, double angle) {
    for (auto it = palette.cbegin(); it != palette.cend(); ++it) {
        const Colour& c = it.value().value(state);
        svg.replace("{" + it.key().toUtf8() + "-op}", QByteArray::number(c.opacity, 'f', 3));
        svg.replace("{" + it.key().toUtf8() + "}", c.rgb.toUtf8());
    }
    svg.replace("{angle}", QByteArray::number(angle, 'f', 2));
    return svg;
}

QImage Render(const QByteArray& svg, QSize size, QString& error) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        error = QStringLiteral("the source is not valid SVG");
        return QImage();
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: render-art <art.list> <source folder> <output folder>\n");
        return 2;
    }
    const QString listPath = QString::fromLocal8Bit(argv[1]);
    const QDir sources(QString::fromLocal8Bit(argv[2]));
    const QDir output(QString::fromLocal8Bit(argv[3]));
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "render-art: cannot read %s\n", argv[1]);
        return 1;
    }
    QMap<QString, Palette> palettes;
    QStringList made;
    int lineNumber = 0;
    int failures = 0;
    QTextStream in(&list);
    while (!in.atEnd()) {
        ++lineNumber;
        const QString line = in.readLine();
        if (line.trimmed().startsWith('#')) continue;
        const QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        QString error;
        auto fail = [&](const QString& why) {
            std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineNumber, qPrintable(why));
            ++failures;
        };
        if (words[0] == QLatin1String("palette")) {
            if (!ParsePalette(words, palettes, error)) fail(error);
            continue;
        }
        if (words.size() < 3) {
            fail(QStringLiteral("an entry needs an output, a source and a size"));
            continue;
        }
        const QString name = words[0];
        const QStringList wh = words[2].split('x');
        const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
        QStringList positional;
        QMap<QString, QString> options;
        for (int i = 3; i < words.size(); ++i) {
            const int eq = words[i].indexOf('=');
            if (eq > 0)
                options.insert(words[i].left(eq), words[i].mid(eq + 1));
            else
                positional << words[i];
        }
        const int frames = positional.isEmpty() ? 1 : positional[0].toInt();
        const QString paletteName = positional.value(1);
        const Palette palette = palettes.value(paletteName);
        const int fixedState = options.value(QStringLiteral("state"), QStringLiteral("-1")).toInt();
        const double angle = options.value(QStringLiteral("angle"), QStringLiteral("0")).toDouble();
        if (size.isEmpty() || frames < 1 || (!paletteName.isEmpty() && !palettes.contains(paletteName)) ||
            fixedState > 3) {
            fail(QStringLiteral("bad size, frame count, palette or state"));
            continue;
        }
        QFile source(sources.filePath(words[1]));
        if (!source.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read %1").arg(source.fileName()));
            continue;
        }
        const QByteArray svg = source.readAll();
        const QString target = output.filePath(name);
        QDir().mkpath(QFileInfo(target).path());

        QVector<QImage> images;
        for (int i = 0; i < frames && error.isEmpty(); ++i) {
            const bool animation = name.endsWith(QLatin1String(".gif"));
            const int state = fixedState >= 0 ? fixedState : (animation ? 0 : i);
            const double turn = animation ? 360.0 * i / frames : angle;
            images << Render(Substitute(svg, palette, state, turn), size, error);
        }
        if (!error.isEmpty()) {
            fail(QStringLiteral("%1: %2").arg(words[1], error));
            continue;
        }
        bool written = false;
        if (name.endsWith(QLatin1String(".gif"))) {
            written = WriteAnimatedGif(target, images, 8);
        } else if (name.endsWith(QLatin1String(".ico"))) {
            QImageWriter writer(target, "ico");
            written = writer.write(images.first());
        } else {
            QImage strip(size.width() * frames, size.height(), QImage::Format_ARGB32_Premultiplied);
            strip.fill(Qt::transparent);
            QPainter painter(&strip);
            for (int i = 0; i < frames; ++i) painter.drawImage(i * size.width(), 0, images[i]);
            painter.end();
            written = strip.save(target, "PNG");
        }
        if (!written) {
            fail(QStringLiteral("cannot write %1").arg(target));
            continue;
        }
        made << name;
    }
    QFile manifest(output.filePath(QStringLiteral("art-manifest.txt")));
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) return 1;
    manifest.write((made.join('\n') + '\n').toUtf8());
    return failures ? 1 : 0;
}
