// The one check every test of a dynamic-disk writer runs on the disks it leaves: each image that
// holds a dynamic-disk database is read, the images are grouped by their group, and each group's
// rules (LdmDatabaseRules.h, in the form its own database has) are checked.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDatabaseRules.h"

namespace ldmfixtures {

// The rules the groups of `images` break, a line each ("<image>: <why>" for a database that
// cannot be read); empty when every group keeps them. Images without a database are left out.
inline std::string BrokenRules(const QStringList& images) {
    std::map<std::string, std::vector<ldm::LdmMetadata>> groups;
    std::string broken;
    for (const QString& image : images) {
        const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        ldm::LdmMetadata m;
        std::string why;
        const bool read = fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why);
        if (fd >= 0) ::close(fd);
        if (read)
            groups[m.groupGuid].push_back(std::move(m));
        else if (why != ldm::kNoLdmPartition)
            broken += image.toStdString() + ": " + why + "\n";
    }
    for (const auto& [guid, members] : groups)
        for (const std::string& line : ldm::CheckGroupRules(members)) broken += line + "\n";
    return broken;
}

}  // namespace ldmfixtures
