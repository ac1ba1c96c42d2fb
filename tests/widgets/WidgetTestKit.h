// Small fixtures of the widget tests: images of known colours written to a temporary program
// tree, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <mutex>
#include <string>
#include <vector>

#include "GuiTestKit.h"
#include "LogWriter.h"
#include "Util.h"

namespace widgettest {

// The colour of an image's centre pixel.
inline QColor CentreColour(const QPixmap& pixmap) {
    if (pixmap.isNull()) return QColor();
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A strip of equal frames, one colour each, plus `extra` pixels of black at the right.
inline QImage MakeStrip(const QVector<QColor>& colours, QSize frame, int extra = 0) {
    QImage strip(frame.width() * colours.size() + extra, frame.height(), QImage::Format_ARGB32);
    strip.fill(Qt::black);
    for (int i = 0; i < colours.size(); ++i)
        for (int x = 0; x < frame.width(); ++x)
            for (int y = 0; y < frame.height(); ++y) strip.setPixelColor(i * frame.width() + x, y, colours[i]);
    return strip;
}

inline const QVector<QColor>& StateColours() {
    static const QVector<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::gray};
    return colours;
}

// A program tree of its own: bin/ is the program folder, res/ holds what the test writes.
class ProgramTree : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::EnsureApp();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/bin"));
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/res"));
        Util::setProgramFolder(m_dir.path() + "/bin");
    }
    void TearDown() override {
        Util::setProgramFolder(QString());
        CLogWriter::SetCaptureHook(nullptr);
    }
    // Writes an image to res/<name> and answers its "../res/<name>" path.
    QString WriteImage(const QString& name, const QImage& image) {
        const QString path = m_dir.path() + "/res/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return "../res/" + name;
    }
    // Collects log lines from now on.
    void CaptureLog() {
        CLogWriter::SetCaptureHook([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log.push_back(line);
        });
    }
    int LogLinesContaining(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_logLock);
        int count = 0;
        for (const std::string& line : m_log)
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }
    QString Root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

}  // namespace widgettest
