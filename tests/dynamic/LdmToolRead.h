// What ldmtool reads of the Windows-made group from a set of images, for the tests of the
// volume writers: the group's disks and each volume with its kind and members, read from the
// images together and from each alone; and sparse copies of the images.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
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

// Runs ldmtool once in its shell: "scan" of `images`, then each of `commands` (each a "show ..."
// line). The JSON each command printed, in order, as LdmShow reads it (a member the scan leaves
// out is left out, as with -d); false with what was printed when one fails.
inline bool LdmShellShow(const QStringList& images, const QStringList& commands, QList<QJsonObject>* out,
                         QString* failure) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("ldmtool"), QStringList());
    const QStringList lines = QStringList{QStringLiteral("scan ") + images.join(' ')} + commands;
    tool.write((lines.join('\n') + '\n').toUtf8());
    tool.closeWriteChannel();
    tool.waitForFinished(120000);
    // Each command's words follow its prompt (and the command, as the shell echoes it), up to
    // the next prompt.
    QStringList said = QString::fromUtf8(tool.readAll()).split(QStringLiteral("ldm> "));
    if (!said.isEmpty()) said.removeFirst();  // before the first prompt
    for (int i = 0; i < said.size() && i < lines.size(); ++i)
        if (said[i].startsWith(lines[i])) said[i] = said[i].mid(lines[i].size());
    if (tool.exitStatus() != QProcess::NormalExit || said.size() < commands.size() + 1) {
        *failure = said.join(QString()).trimmed();
        return false;
    }
    const QString scanned = said[0];
    out->clear();
    for (int i = 0; i < commands.size(); ++i) {
        const QString& text = said[i + 1];
        const int brace = text.indexOf('{'), end = text.lastIndexOf('}');
        if (brace < 0 || end < brace || text.contains(QStringLiteral("nconsistent"))) {
            *failure = (scanned + text).trimmed();
            return false;
        }
        out->push_back(QJsonDocument::fromJson(text.mid(brace, end - brace + 1).toUtf8()).object());
    }
    return true;
}

// The group as ldmtool reads it from `images` together: its disks, then each volume with its
// type, size and members with their start and size on their disk
// ("Disk1,Disk2 | Volume1 spanned 2048 Disk3-01@128+32768,..."); "unreadable: ..." otherwise.
// Without `places`, only the members' names ("Disk3-01,..."). One run of the tool reads the
// group, one its volumes, one their members' places.
inline QString GroupRead(const QStringList& images, bool places = true, const QString& guid = GroupGuid()) {
    QList<QJsonObject> shown;
    QString failure;
    if (!LdmShellShow(images, {QStringLiteral("show diskgroup ") + guid}, &shown, &failure))
        return QStringLiteral("unreadable: ") + failure;
    QStringList parts, names;
    for (const QJsonValue& d : shown[0][QStringLiteral("disks")].toArray()) names << d.toString();
    parts << names.join(',');
    QStringList volumes, commands;
    for (const QJsonValue& v : shown[0][QStringLiteral("volumes")].toArray()) volumes << v.toString();
    volumes.sort();
    for (const QString& name : volumes) commands << QStringLiteral("show volume %1 %2").arg(guid, name);
    QList<QJsonObject> volumeShown, partitionShown;
    if (!volumes.isEmpty() && !LdmShellShow(images, commands, &volumeShown, &failure))
        return QStringLiteral("unreadable: ") + failure;
    commands.clear();
    for (const QJsonObject& volume : volumeShown)
        for (const QJsonValue& p : volume[QStringLiteral("partitions")].toArray())
            commands << QStringLiteral("show partition %1 %2").arg(guid, p.toString());
    if (places && !commands.isEmpty() && !LdmShellShow(images, commands, &partitionShown, &failure))
        return QStringLiteral("unreadable: ") + failure;
    int next = 0;  // the next member's place in partitionShown
    for (int v = 0; v < volumes.size(); ++v) {
        const QJsonObject& volume = volumeShown[v];
        QStringList members;
        for (const QJsonValue& p : volume[QStringLiteral("partitions")].toArray()) {
            if (!places) {
                members << p.toString();
                continue;
            }
            const QJsonObject& partition = partitionShown[next++];
            members << QStringLiteral("%1@%2+%3")
                           .arg(p.toString())
                           .arg(partition[QStringLiteral("start")].toVariant().toLongLong())
                           .arg(partition[QStringLiteral("size")].toVariant().toLongLong());
        }
        parts << QStringLiteral("%1 %2 %3 %4")
                     .arg(volumes[v], volume[QStringLiteral("type")].toString())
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
