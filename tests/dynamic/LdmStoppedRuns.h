// What the tests that stop a dynamic-disk writer at every write share: the disks a change starts
// from, held in memory and written afresh over the disk table's files before each run (so that
// one plan serves every run), and ldmtool's reads of the group remembered under the keys of the
// disks' bytes (a stop leaves most disks as an earlier run left them; ldmtool runs only on bytes
// it has not read before).
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <vector>

#include "ImageSnapshot.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmToolRead.h"
#include "platform/DiskTable.h"

namespace ldmfixtures {

class StartingDisks {
public:
    // The images `sources` as they are now, to be the disks `names` of `folder` (made when
    // missing) listed in that order as its disk table.
    void Take(const QString& folder, const QStringList& sources, const QStringList& names) {
        ASSERT_EQ(sources.size(), names.size());
        ASSERT_TRUE(QDir().mkpath(folder));
        m_folder = folder;
        m_names = names;
        m_paths.clear();
        m_images.assign(size_t(sources.size()), killtest::ImageSnapshot());
        for (int i = 0; i < sources.size(); ++i) {
            ASSERT_TRUE(m_images[size_t(i)].Take(sources[i].toStdString())) << sources[i].toStdString();
            m_paths << folder + '/' + names[i];
        }
    }
    // The disks of `folder` as they are now, to be written back there.
    void TakeFolder(const QString& folder, const QStringList& names) {
        QStringList paths;
        for (const QString& name : names) paths << folder + '/' + name;
        Take(folder, paths, names);
    }

    // Every disk written afresh over its file (its inode kept), the disk table listing them,
    // nothing else left in the folder (a record a run left beside a disk); their disk records.
    std::vector<platform::DiskRecord> Fresh() const {
        QDir folder(m_folder);
        for (const QFileInfo& entry :
             folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (m_names.contains(entry.fileName()) || entry.fileName() == QLatin1String("disks.ini")) continue;
            if (entry.isDir() && !entry.isSymLink())
                EXPECT_TRUE(QDir(entry.filePath()).removeRecursively()) << entry.filePath().toStdString();
            else
                EXPECT_TRUE(folder.remove(entry.fileName())) << entry.filePath().toStdString();
        }
        for (int i = 0; i < m_paths.size(); ++i)
            EXPECT_TRUE(m_images[size_t(i)].Write(m_paths[i].toStdString())) << m_paths[i].toStdString();
        EXPECT_TRUE(WriteDiskTable(m_folder, m_names));
        platform::SetDisksFolder(m_folder.toStdString());
        platform::ReloadDiskTable();
        return platform::ListDisks();
    }

    const QStringList& Paths() const { return m_paths; }

private:
    QString m_folder;
    QStringList m_names, m_paths;
    std::vector<killtest::ImageSnapshot> m_images;
};

// GroupRead and AgreedRead (LdmToolRead.h), remembered under the keys of the images' bytes.
class GroupReads {
public:
    QString Group(const QStringList& images, bool places, const QString& guid) {
        return m_reads.Read(QStringLiteral("group %1 %2").arg(places).arg(guid), images,
                            [&] { return GroupRead(images, places, guid); });
    }
    // The group as `images` together and each of them alone read it, when they all agree;
    // otherwise what each reads.
    QString Agreed(const QStringList& images, const QString& guid, bool places = true) {
        QStringList reads = {Group(images, places, guid)};
        for (const QString& image : images) reads << Group({image}, places, guid);
        reads.removeDuplicates();
        return reads.size() == 1 ? reads[0] : QStringLiteral("disagreeing: ") + reads.join(QStringLiteral(" / "));
    }

private:
    killtest::ReadsByBytes m_reads;
};

}  // namespace ldmfixtures
