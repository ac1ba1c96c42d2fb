// The switch configuration "../res/switchconfig.ini": read and replaced only under the
// hub's switch-configuration lock. A downloaded replacement is checked as small plain text
// holding [Switch] smartAdjust as an integer, copied beside the old file and renamed over
// it, so a failed copy never leaves the program without a switch configuration.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

#include "HubState.h"
#include "LogWriter.h"
#include "Util.h"

namespace {

// In the program tree, whatever folder is current.
QString SwitchFile() { return Util::getResFullPath(QStringLiteral("../res/switchconfig.ini")); }
QString SwitchTemp() { return Util::getResFullPath(QStringLiteral("../res/switchconfig.ini.new")); }
constexpr qint64 kMaxSwitchBytes = 64 * 1024;

// Small UTF-8 text of sections and key=value lines; no value the settings library would
// decode ("@..."), and [Switch] smartAdjust present as an integer.
bool IsAcceptableSwitchFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSwitchBytes) return false;
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0')) return false;
    static const QRegularExpression section(QStringLiteral("^\\s*\\[[^\\]\\r\\n]+\\]\\s*$"));
    static const QRegularExpression entry(QStringLiteral("^\\s*[^=\\[;#]+=\\s*([^@].*)?$"));
    for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (!section.match(line).hasMatch() && !entry.match(line).hasMatch()) return false;
    }
    QString value;
    if (!Util::readIni(QStringLiteral("Switch"), QStringLiteral("smartAdjust"), value, path)) return false;
    bool isNumber = false;
    value.trimmed().toInt(&isNumber);
    return isNumber;
}

}  // namespace

bool CUIPublic::IsSmartAdjustOn() {
    CUIPublic* hub = Instance();
    if (!hub) return false;
    CNamedMutexLocker locker(hub->m_switchLock);
    // Read straight from the file: the settings library keeps parsed files cached by name,
    // size and time, and a replacement of the same size within one clock tick would be
    // missed. A value that is no number reads as 0, as the parser's GetInt gives it.
    QString value;
    if (!Util::readIni(QStringLiteral("Switch"), QStringLiteral("smartAdjust"), value, SwitchFile())) return false;
    return value.trimmed().toInt() == 1;
}

void CUIPublic::ResetSwitchConfig(const QString& downloadedFile) {
    CUIPublic* hub = Instance();
    if (!hub || downloadedFile.isEmpty()) return;
    CNamedMutexLocker locker(hub->m_switchLock);
    if (!IsAcceptableSwitchFile(downloadedFile)) {
        CLogWriter::Log("[CUIPublic::ResetSwitchConfig] refused the downloaded file,%d", 0);
        return;
    }
    const QString file = SwitchFile();
    const QString temp = SwitchTemp();
    QFile::remove(temp);
    if (!QFile::copy(downloadedFile, temp)) {
        CLogWriter::Log("[CUIPublic::ResetSwitchConfig] copy file failed,%d", errno);
        return;
    }
    // The rename replaces the old file in one step; no old file is the normal first case.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()) != 0) {
        const int error = errno;
        QFile::remove(temp);
        CLogWriter::Log("[CUIPublic::ResetSwitchConfig] remove file failed,%d", error);
        return;
    }
    QFile::remove(downloadedFile);
}
