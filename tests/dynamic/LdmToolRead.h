// What ldmtool reads of the Windows-made group from a set of images, for the tests of the
// volume writers: the group's disks and each volume with its kind and members, read from the
// images together and from each alone; and sparse copies of the images.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "dynamic/LdmFixtures.h"

namespace ldmfixtures {

inline const QString& GroupGuid() { return Set2008().groupGuid; }

// Runs ldmtool on `images` with `what` after "show"; the JSON it prints, or false when it
// fails or finds the group inconsistent (a member holding another version of the database).
inline bool LdmShow(const QStringList& images, const QStringList& what, QJsonObject* out, QString* failure) {
    QStringList arguments;
    for (const QString& image : images) arguments << QStringLiteral("-d") << image;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("ldmtool"), arguments + QStringList{QStringLiteral("show")} + what);
    tool.waitForFinished(120000);
    const QString text = QString::fromUtf8(tool.readAll());
    const int brace = text.indexOf('{'), end = text.lastIndexOf('}');
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0 || brace < 0 || end < brace ||
        text.contains(QStringLiteral("nconsistent"))) {
        *failure = text.trimmed();
        return false;
    }
    *out = QJsonDocument::fromJson(text.mid(brace, end - brace + 1).toUtf8()).object();
    return true;
}

// The group as ldmtool reads it from `images` together: its disks, then each volume with its
// type, size and members with their start and size on their disk
// ("Disk1,Disk2 | Volume1 spanned 2048 Disk3-01@128+32768,..."); "unreadable: ..." otherwise.
// Without `places`, only the members' names ("Disk3-01,...").
inline QString GroupRead(const QStringList& images, bool places = true, const QString& guid = GroupGuid()) {
    QJsonObject group;
    QString failure;
    if (!LdmShow(images, {QStringLiteral("diskgroup"), guid}, &group, &failure))
        return QStringLiteral("unreadable: ") + failure;
    QStringList parts, names;
    for (const QJsonValue& d : group[QStringLiteral("disks")].toArray()) names << d.toString();
    parts << names.join(',');
    QStringList volumes;
    for (const QJsonValue& v : group[QStringLiteral("volumes")].toArray()) volumes << v.toString();
    volumes.sort();
    for (const QString& name : volumes) {
        QJsonObject volume;
        if (!LdmShow(images, {QStringLiteral("volume"), guid, name}, &volume, &failure))
            return QStringLiteral("unreadable: ") + failure;
        QStringList members;
        for (const QJsonValue& p : volume[QStringLiteral("partitions")].toArray()) {
            if (!places) {
                members << p.toString();
                continue;
            }
            QJsonObject partition;
            if (!LdmShow(images, {QStringLiteral("partition"), guid, p.toString()}, &partition, &failure))
                return QStringLiteral("unreadable: ") + failure;
            members << QStringLiteral("%1@%2+%3")
                           .arg(p.toString())
                           .arg(partition[QStringLiteral("start")].toVariant().toLongLong())
                           .arg(partition[QStringLiteral("size")].toVariant().toLongLong());
        }
        parts << QStringLiteral("%1 %2 %3 %4")
                     .arg(name, volume[QStringLiteral("type")].toString())
                     .arg(volume[QStringLiteral("size")].toVariant().toLongLong())
                     .arg(members.join(','));
    }
    return parts.join(QStringLiteral(" | "));
}

// The group as `images` together and each of them alone read it, when they all agree;
// otherwise what each reads.
inline QString AgreedRead(const QStringList& images, const QString& guid = GroupGuid()) {
    QStringList reads = {GroupRead(images, true, guid)};
    for (const QString& image : images) reads << GroupRead({image}, true, guid);
    reads.removeDuplicates();
    return reads.size() == 1 ? reads[0] : QStringLiteral("disagreeing: ") + reads.join(QStringLiteral(" / "));
}

// Copies a disk image leaving its zero blocks as holes (the fixtures are mostly zeros).
inline bool SparseCopy(const QString& from, const QString& to) {
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block;
    while (!(block = in.read(64 << 10)).isEmpty()) {
        const bool zero = std::all_of(block.begin(), block.end(), [](char b) { return b == 0; });
        if (zero ? !out.seek(out.pos() + block.size()) : out.write(block) != block.size()) return false;
    }
    return out.resize(in.size());
}

}  // namespace ldmfixtures
