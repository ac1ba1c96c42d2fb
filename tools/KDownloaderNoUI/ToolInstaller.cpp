/*
 * Carries one tool through a straight line of steps, where each failing step returns through Fail,
 * which logs the reason and hands back the code. Files move through three places: a temporary
 * folder for the download, a hidden staging folder for the installer's output, and the final
 * folder. Each early return has to clean up what exists by then, so the order of the steps decides
 * what must be undone.
 */
#include "ToolInstaller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <platform/WinRegistry.h>
#include <unistd.h>

#include "CurlFetch.h"
#include "LogWriter.h"
#include "Manifest.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

constexpr int kManifestTimeoutMs = 30000;
constexpr int64_t kManifestMaxBytes = 1 << 20;
// Ten minutes, 600000 ms, given to the download and then again to the installer's run.
constexpr int kInstallerTimeoutMs = 10 * 60 * 1000;
constexpr int64_t kInstallerMaxBytes = int64_t(1) << 30;

// The product name becomes a folder name, so separators are refused. Refusing a leading dot rules
// out "." and "..", and also keeps names apart from the hidden staging and backup folders.
bool IsPlainFolderName(const QString& name) {
    return !name.isEmpty() && name.size() <= 200 && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Returns an empty array when the file cannot be read. That never equals the 64 digits Find
// insists on, so a read error ends as a hash mismatch.
QByteArray Sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return QByteArray();
    return hash.result().toHex();
}

bool WriteValue(HKEY key, const char* name, const QString& text) {
    const QByteArray data = text.toLocal8Bit();
    // The size of REG_SZ data includes the terminating zero, hence the + 1; QByteArray keeps that
    // zero behind its data.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.constData()),
                          DWORD(data.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

ToolInstaller::ToolInstaller(Settings settings, Reporter reporter)
    : m_settings(std::move(settings)), m_report(std::move(reporter)) {}

int ToolInstaller::Fail(int code, const QString& reason) {
    CLogWriter::Log("KDownloaderNoUI: %s not installed (%d): %s", m_product.toUtf8().constData(), code,
                    reason.toUtf8().constData());
    return code;
}

int ToolInstaller::Install(const QString& product) {
    // Stored before the first check because Fail names the product in its log line.
    m_product = product;
    if (!IsPlainFolderName(product)) return Fail(toolmsg::kToolBadParameters, QStringLiteral("unusable product name"));
    if (m_settings.manifest.isEmpty()) return Fail(toolmsg::kToolNoManifest, QStringLiteral("no manifest configured"));

    QByteArray text;
    const curlfetch::Result fetched =
        curlfetch::FetchToMemory(m_settings.manifest, {kManifestTimeoutMs, kManifestMaxBytes}, nullptr, text);
    if (fetched != curlfetch::Result::Ok)
        return Fail(toolmsg::kToolNoManifest, QStringLiteral("manifest %1 not read").arg(m_settings.manifest));
    Manifest manifest;
    manifest.Parse(text, m_settings.manifest);
    ManifestEntry entry;
    QString why;
    if (!manifest.Find(product, &entry, &why)) return Fail(toolmsg::kToolNotInManifest, why);

    // The folder and the installer in it are deleted when this object goes out of scope, whichever
    // return is taken.
    QTemporaryDir download;
    if (!download.isValid()) return Fail(toolmsg::kToolDownloadFailed, QStringLiteral("no temporary folder"));
    const QString installer = download.filePath(QStringLiteral("setup"));
    m_report(0, true);
    if (curlfetch::FetchToFile(entry.url, installer, {kInstallerTimeoutMs, kInstallerMaxBytes}, nullptr) !=
        curlfetch::Result::Ok)
        return Fail(toolmsg::kToolDownloadFailed, QStringLiteral("installer %1 not fetched").arg(entry.url));
    m_report(100, true);
    if (Sha256Of(installer) != entry.sha256) {
        QFile::remove(installer);
        return Fail(toolmsg::kToolHashMismatch, QStringLiteral("the installer's SHA-256 differs from the manifest's"));
    }

    m_report(0, false);
    const QString folder = m_settings.programsFolder;
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return Fail(toolmsg::kToolInstallFailed, QStringLiteral("no programs folder"));
    const QString target = QDir(folder).filePath(product);
    // Staging lies beside the target, so putting it in place is a rename within one folder and not
    // a copy. For product "Foo" and process 42 the name is ".Foo.partial-42"; the process id keeps
    // two running downloaders apart.
    const QString staging = QDir(folder).filePath(QStringLiteral(".%1.partial-%2").arg(product).arg(getpid()));
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging)) return Fail(toolmsg::kToolInstallFailed, QStringLiteral("no staging folder"));
    auto dropStaging = [&] { QDir(staging).removeRecursively(); };

    // The downloaded file must be executable before it can be started; the permissions set here
    // are for the owner alone.
    QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess setup;
    setup.setWorkingDirectory(download.path());
    setup.setStandardOutputFile(QProcess::nullDevice());
    setup.setStandardErrorFile(QProcess::nullDevice());
    // The staging path goes as one list element without a shell, so blanks in it do not split it.
    setup.start(installer, {staging});
    // False means either that the program never started or that it is still running when the time
    // is up; only the second case needs the kill below.
    const bool ran = setup.waitForFinished(kInstallerTimeoutMs);
    if (!ran || setup.exitStatus() != QProcess::NormalExit || setup.exitCode() != 0) {
        if (setup.state() != QProcess::NotRunning) setup.kill();
        dropStaging();
        return Fail(
            toolmsg::kToolInstallFailed,
            QStringLiteral("the installer failed (exit %1, %2)").arg(setup.exitCode()).arg(setup.errorString()));
    }
    m_report(50, false);
    const QString staged = QDir(staging).filePath(entry.program);
    const QFileInfo stagedInfo(staged);
    // An exit code of 0 is not enough: the program named in the manifest must exist as an
    // executable file before the old installation is touched.
    if (!stagedInfo.isFile() || !stagedInfo.isExecutable() || !toolpaths::IsInsideFolder(staged, staging)) {
        dropStaging();
        return Fail(toolmsg::kToolInstallFailed, QStringLiteral("the installer left no program %1").arg(entry.program));
    }

    const QString old = QDir(folder).filePath(QStringLiteral(".%1.old-%2").arg(product).arg(getpid()));
    // A folder cannot be renamed onto a filled one, so the old installation steps aside first. It
    // is kept until the new one is in place.
    if (QFileInfo::exists(target) && !QDir().rename(target, old)) {
        dropStaging();
        return Fail(toolmsg::kToolInstallFailed, QStringLiteral("the old installation cannot be replaced"));
    }
    if (!QDir().rename(staging, target)) {
        // Brings the old installation back; on a first installation there is nothing to move.
        QDir().rename(old, target);
        dropStaging();
        return Fail(toolmsg::kToolInstallFailed, QStringLiteral("the tool's folder cannot be put in place"));
    }
    QDir(old).removeRecursively();
    const QString program = QDir(target).filePath(entry.program);

    HKEY key = nullptr;
    const QByteArray keyName = entry.uninstallKey.toLocal8Bit();
    bool written = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName.constData(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                   nullptr) == ERROR_SUCCESS;
    if (written) {
        written =
            WriteValue(key, "DisplayIcon", program + QStringLiteral(",0")) && WriteValue(key, "DisplayName", product);
        RegCloseKey(key);
    }
    // A tool without its uninstall entry is not left behind, so the folder just put in place is
    // removed again.
    if (!written) {
        QDir(target).removeRecursively();
        return Fail(toolmsg::kToolRegistryFailed, QStringLiteral("the uninstall entry cannot be written"));
    }
    m_report(100, false);
    CLogWriter::Log("KDownloaderNoUI: %s installed as %s.", product.toUtf8().constData(), program.toUtf8().constData());
    return toolmsg::kToolOk;
}
