// The disk images of the move and resize tests: the operations fixture (disks folder, disk
// table, device model, controllers) plus a disk with a file system full of files made by the
// real tools, a neighbour partition filled with a pattern, and the checks the peers give.
#pragma once

#include "../operations/ImageFixture.h"
#include "VolumeKit.h"

#include "support/MissingTool.h"

namespace mrtest {

constexpr int64_t kMiB = 1 << 20;

class MoveResizeFixture : public imagetest::ImageFixture {
protected:
    // A disk of `diskMiB` with the file system at [startMiB, startMiB + sizeMiB) holding
    // `files`, and, when patternMiB > 0, a partition of that size filled with a pattern at the
    // disk's last MiBs. MBR unless gpt. The disk becomes disk 0 of a fresh model.
    Volume MakeDiskWithVolume(Fs fs, int diskMiB, int startMiB, int sizeMiB, const Files& files, int patternMiB = 8,
                              bool gpt = false) {
        const char* type = fs == Fs::Ext4 ? "83" : fs == Fs::Ntfs ? "7" : fs == Fs::Fat16 ? "6" : "c";
        QString script = gpt ? QStringLiteral("label: gpt\n") : QStringLiteral("label: dos\n");
        script += QStringLiteral("start=%1, size=%2, type=%3\n")
                      .arg(startMiB * 2048)
                      .arg(sizeMiB * 2048)
                      .arg(gpt ? QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") : QString(type));
        m_patternStart = int64_t(diskMiB - 1 - patternMiB) * kMiB;
        m_patternLength = int64_t(patternMiB) * kMiB;
        if (patternMiB > 0)
            script += QStringLiteral("start=%1, size=%2, type=%3\n")
                          .arg(m_patternStart / 512)
                          .arg(m_patternLength / 512)
                          .arg(gpt ? QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4") : QStringLiteral("83"));
        m_image = MakeImage(QStringLiteral("disk.img"), diskMiB, script.toUtf8());
        Volume volume{m_image, fs, int64_t(startMiB) * kMiB, int64_t(sizeMiB) * kMiB};
        QString error;
        EXPECT_TRUE(MakeVolume(volume, files, &error)) << error.toStdString();
        if (patternMiB > 0) {
            EXPECT_TRUE(FillPattern(m_image, m_patternStart, m_patternLength, 7));
        }
        m_patternSha = patternMiB > 0 ? RangeSha(m_image, m_patternStart, m_patternLength) : QByteArray();
        UseDisks({m_image});
        return volume;
    }

    // The pattern partition still holds what it was given.
    bool PatternUntouched() const { return RangeSha(m_image, m_patternStart, m_patternLength) == m_patternSha; }

    static QStringList Names(const Files& files) {
        QStringList names;
        for (const auto& entry : files) names << entry.first;
        return names;
    }

    QString m_image;
    int64_t m_patternStart = 0;
    int64_t m_patternLength = 0;
    QByteArray m_patternSha;
};

}  // namespace mrtest

// Skips (or, with DW_REQUIRE_TOOLS=1, fails) a test whose peer tools are missing.
#define MR_REQUIRE_TOOLS(fs)                                                                   \
    do {                                                                                       \
        const QString missing_ = ::mrtest::MissingTool(fs);                                    \
        if (!missing_.isEmpty()) DW_MISSING_TOOL() << missing_.toStdString() << " is missing"; \
    } while (0)
