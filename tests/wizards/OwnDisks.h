// The wizard tests' fixture: the main-window fixture (program tree, recorded events and links)
// over a disk table of small images of the test's own, made current in the device model; the
// clone task file lives beside that table. Images are compared through SHA-256.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include "CVKCloneMgr.h"
#include "MainWinFixture.h"
#include "shell/basewin/CBaseWin.h"

namespace wiztest {

class OwnDisks : public mwtest::MainWinFixture {
protected:
    void SetUp() override {
        mwtest::MainWinFixture::SetUp();
        ASSERT_TRUE(m_images.isValid());
        CBaseWin::SetQuitHandlerForTests([this](int code) { m_quits << code; });
    }
    void TearDown() override {
        CBaseWin::SetQuitHandlerForTests({});
        mwtest::MainWinFixture::TearDown();
    }

    QString ImagePath(const QString& name) const { return m_images.path() + '/' + name; }

    // Random bytes (a fixed seed per call site), sector 0 left zero so no table is read there.
    static QByteArray RandomDisk(int bytes, quint32 seed) {
        QByteArray data(bytes, '\0');
        QRandomGenerator random(seed);
        for (int i = 512; i < bytes; ++i) data[i] = char(random.bounded(256));
        return data;
    }
    void WriteImage(const QString& name, const QByteArray& data) {
        QFile file(ImagePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }
    // Makes the images disks 0, 1 ... of a disk table of their own and builds the model over it.
    void UseDisks(const QStringList& images) {
        QFile table(ImagePath("disks.ini"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < images.size(); ++i)
            table.write(QStringLiteral("[Disk%1]\nImage=%2\n").arg(i).arg(images[i]).toUtf8());
        table.close();
        platform::SetDisksFolder(m_images.path().toStdString());
        Rebuild();
    }
    // Writes an MBR partition table with sfdisk (one "start=..., size=..., type=..." per line).
    void Partition(const QString& image, const QStringList& lines) {
        QProcess sfdisk;
        sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("-q"), ImagePath(image)});
        ASSERT_TRUE(sfdisk.waitForStarted());
        sfdisk.write(("label: dos\n" + lines.join('\n') + "\n").toUtf8());
        sfdisk.closeWriteChannel();
        ASSERT_TRUE(sfdisk.waitForFinished());
        ASSERT_EQ(sfdisk.exitCode(), 0) << sfdisk.readAllStandardError().toStdString();
    }
    // Makes a file system with the maker's arguments (the file system's file is appended) on a
    // temporary file and copies it into the image at the sector (of 512 bytes).
    void WriteFileSystem(const QString& image, qint64 sector, qint64 sectors, const QStringList& maker) {
        const QString file = ImagePath("fs.tmp");
        QFile fs(file);
        ASSERT_TRUE(fs.open(QIODevice::WriteOnly | QIODevice::Truncate) && fs.resize(sectors * 512));
        fs.close();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(SystemProgram(maker.first()), maker.mid(1) + QStringList{file});
        ASSERT_TRUE(process.waitForFinished(120000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
        QFile target(ImagePath(image));
        ASSERT_TRUE(fs.open(QIODevice::ReadOnly));
        ASSERT_TRUE(target.open(QIODevice::ReadWrite) && target.seek(sector * 512));
        ASSERT_EQ(target.write(fs.readAll()), sectors * 512);
        fs.remove();
    }
    // A program of the system's program folders (the file-system tools live in sbin).
    static QString SystemProgram(const QString& name) {
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
            if (QFileInfo(folder + name).isExecutable()) return folder + name;
        return name;
    }
    QByteArray Bytes(const QString& image, qint64 offset = 0, qint64 length = -1) const {
        QFile file(ImagePath(image));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
        return length < 0 ? file.readAll() : file.read(length);
    }
    QByteArray Sha256(const QString& image, qint64 offset = 0, qint64 length = -1) const {
        return QCryptographicHash::hash(Bytes(image, offset, length), QCryptographicHash::Sha256).toHex();
    }
    void WriteTask(const QMap<QString, QVariant>& values) {
        QSettings task(QString::fromStdString(CVKCloneMgr::TaskFilePath()), QSettings::IniFormat);
        task.clear();
        for (auto it = values.begin(); it != values.end(); ++it) task.setValue("CloneTask/" + it.key(), it.value());
    }
    // The partition of disk `number` that starts at `start`, or null.
    static IManagerItem* PartitionAt(int number, int64_t start) {
        auto* partitions = Disk(number) ? InterfaceCast<IPartitionManager>(Disk(number)) : nullptr;
        CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
        while (IObject* object = items ? items->Next() : nullptr) {
            auto* entry = InterfaceCast<IPartitionEntry>(object);
            if (entry && entry->GetPartitionType() != 0 && entry->GetStartSector() == start)
                return InterfaceCast<IManagerItem>(object);
        }
        return nullptr;
    }
    bool TaskSaved() const { return QFile::exists(QString::fromStdString(CVKCloneMgr::TaskFilePath())); }
    qlonglong SavedCopied() const {
        QSettings task(QString::fromStdString(CVKCloneMgr::TaskFilePath()), QSettings::IniFormat);
        return task.value("CloneTask/Copied", -1).toLongLong();
    }

    QTemporaryDir m_images;
    QList<int> m_quits;
};

}  // namespace wiztest
