/*
 * Refreshes the region settings and their image in the background, using functions looked up in a
 * download library. run fetches the settings into a temporary file, checks them, fetches the image
 * if its version differs, and puts the settings in place last. The GUI thread starts and stops the
 * worker through g_thread. The two sides meet in m_stop and m_handle: the lock keeps a cancel from
 * meeting a handle that is being opened or released.
 */
#include "dialogs/region/MainLandUpdateThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <cstdio>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "Util.h"
#include "VkDownload.h"
#include "dialogs/region/NetworkTimeout.h"
#include "shell/startup/process/ProcessHelpers.h"

namespace {

constexpr int kWideBuffer = 520;
constexpr int64_t kMaxIniBytes = 64 * 1024;
constexpr int64_t kMaxImageBytes = 2 * 1024 * 1024;
constexpr int kMaxImageSide = 2048;
const char* const kLibrary = "VkDownload.dll";

MainLandUpdateThread* g_thread = nullptr;  // GUI thread only; never deleted while it may run

QString ResPath(const char* relative) {
    return QDir::toNativeSeparators(Util::getResFullPath(QString::fromLatin1(relative)));
}

// The text into a zero-filled wide buffer; false when it does not fit.
bool ToWide(const QString& text, char16_t (&buffer)[kWideBuffer]) {
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    // Equal length is refused too, as one place must remain for the closing zero: 519 characters
    // fit, 520 do not.
    if (text.size() >= kWideBuffer) return false;
    std::copy(text.utf16(), text.utf16() + text.size(), buffer);
    return true;
}

bool ReadRegionValue(const QString& file, const char* key, QString& value) {
    return Util::readIni(QStringLiteral("MainLand"), QString::fromLatin1(key), value, file);
}

bool ReadVersion(const QString& file, int& version) {
    QString text;
    bool ok = false;
    if (ReadRegionValue(file, "WeChatResVersion", text)) version = text.trimmed().toInt(&ok);
    // Text that is not a number sets version to 0, so callers must go by the returned flag and not
    // by the value.
    return ok;
}

bool IsDownloadAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("file"));
}

// A downloaded region file is used only when it names the next address and an image version.
bool IsValidRegionFile(const QString& file) {
    QString url;
    int version = 0;
    return ReadRegionValue(file, "UpdateUrl", url) && IsDownloadAddress(url.trimmed()) && ReadVersion(file, version);
}

bool IsValidImage(const QString& file) {
    QImageReader reader(file, "png");
    // The size is read from the image header, so an oversized picture is turned away before its
    // pixels are decoded. The read at the end then proves that the data decodes. An unreadable
    // size is -1 x -1 and fails here as well.
    const QSize size = reader.size();
    if (!reader.canRead() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxImageSide ||
        size.height() > kMaxImageSide)
        return false;
    return !reader.read().isNull();
}

bool Install(const QString& temporary, const QString& target) {
    // Rename replaces an existing target in one step, so readers see the old or the new file but
    // no partial one. It needs both paths on one file system; here both are in the same folder.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0) return true;
    CLogWriter::Log("MainLandUpdateThread: could not replace %s.", QFile::encodeName(target).constData());
    QFile::remove(temporary);
    return false;
}

// Qt's exit routines return nothing, so this wrapper drops the bool.
void StopAtExit() { StopMainLandUpdate(); }

}  // namespace

MainLandUpdateThread::MainLandUpdateThread(QObject* parent) : QThread(parent) {}

void MainLandUpdateThread::RequestStop() {
    // Set before the lock is taken. If the handle is not open yet, CancelLocked does nothing, but
    // OpenHandle then finds m_stop set and cancels itself; with the steps reversed, a stop could
    // slip between the two.
    m_stop = true;
    std::lock_guard<std::mutex> lock(m_handleLock);
    CancelLocked();
}

void MainLandUpdateThread::CancelLocked() {
    if (!m_handle) return;
    if (auto cancel = reinterpret_cast<vkd_cancel_fn>(GetLibProc(kLibrary, "vkd_cancel"))) cancel(m_handle);
}

bool MainLandUpdateThread::OpenHandle(void* initFn) {
    uint64_t handle = 0;
    if (reinterpret_cast<vkd_init_fn>(initFn)(&handle) != 0) return false;
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_handle = handle;
    if (m_stop) CancelLocked();
    return true;
}

void MainLandUpdateThread::CloseHandle() {
    // Release and reset share one lock, so RequestStop finds either a live handle or 0, not one
    // already released.
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (!m_handle) return;
    if (auto uninit = reinterpret_cast<vkd_uninit_fn>(GetLibProc(kLibrary, "vkd_uninit"))) uninit(m_handle);
    m_handle = 0;
}

bool MainLandUpdateThread::Download(void* downloadFn, const QString& url, const QString& target, int64_t maxBytes) {
    char16_t wideUrl[kWideBuffer];
    char16_t widePath[kWideBuffer];
    // Also catches a stop that arrives between the two downloads. An address or path too long for
    // the buffers fails here without a request.
    if (m_stop || !ToWide(url, wideUrl) || !ToWide(target, widePath)) return false;
    // The limits are optional: if the library lacks this export, the download goes ahead without
    // setting them.
    if (auto limits = reinterpret_cast<vkd_set_limits_fn>(GetLibProc(kLibrary, "vkd_set_limits")))
        limits(m_handle, NetworkTimeoutMs(), maxBytes);
    const int code = reinterpret_cast<vkd_download_fn>(downloadFn)(m_handle, wideUrl, widePath, 0, nullptr, 1);
    if (code != 0) CLogWriter::Log("MainLandUpdateThread: download failed (%d).", code);
    return code == 0;
}

void MainLandUpdateThread::run() {
    const QString settings = ResPath("../res/mainland.ini");
    const QString tempSettings = ResPath("../res/_temp.ini");
    const QString image = ResPath("../res/Varnok_WXCode.png");
    const QString tempImage = ResPath("../res/_temp.png");

    QString updateUrl;
    if (!ReadRegionValue(settings, "UpdateUrl", updateUrl) || updateUrl.trimmed().isEmpty()) return;
    int oldVersion = 0;
    // The present version is needed for comparison and as the value to fall back on, so settings
    // without a readable one are not refreshed.
    if (!ReadVersion(settings, oldVersion)) return;
    void* init = GetLibProc(kLibrary, "vkd_init");
    void* download = GetLibProc(kLibrary, "vkd_download");
    if (!init || !download) return;

    // Removes what an interrupted earlier run may have left, so that it cannot pass for a fresh
    // download.
    QFile::remove(tempSettings);
    if (!OpenHandle(init)) return;
    if (Download(download, updateUrl.trimmed(), tempSettings, kMaxIniBytes)) {
        if (!IsValidRegionFile(tempSettings)) {
            CLogWriter::Log("MainLandUpdateThread: refused the downloaded region settings.");
            QFile::remove(tempSettings);
        } else {
            int newVersion = oldVersion;
            ReadVersion(tempSettings, newVersion);
            QString imageUrl;
            // Any difference counts, a lower number too. With equal versions the image is left
            // alone and just the settings are replaced.
            if (newVersion != oldVersion && ReadRegionValue(tempSettings, "WeChatUpdateUrl", imageUrl) &&
                !imageUrl.trimmed().isEmpty()) {
                bool installed = false;
                if (Download(download, imageUrl.trimmed(), tempImage, kMaxImageBytes)) {
                    if (IsValidImage(tempImage))
                        installed = Install(tempImage, image);
                    else
                        CLogWriter::Log("MainLandUpdateThread: refused the downloaded image.");
                }
                // Clears a partial or refused image; after a successful install the file has been
                // renamed and there is nothing to remove.
                QFile::remove(tempImage);
                // Keep the old image version so that the image is fetched again next time.
                if (!installed)
                    Util::writeIni(QStringLiteral("MainLand"), QStringLiteral("WeChatResVersion"),
                                   QString::number(oldVersion), tempSettings);
            }
            // Comes after the image step, since the version written back above must be in the file
            // before it goes live. With old version 3, new version 4 and a failed image, the
            // installed file says 3, and the next run sees a difference again.
            Install(tempSettings, settings);
        }
    }
    // No path returns between OpenHandle and here, so an opened handle reaches its release.
    CloseHandle();
}

void StartMainLandUpdate(unsigned long waitMs) {
    // g_thread stays set after the thread has ended, until StopMainLandUpdate clears it, so a
    // second call before that does nothing.
    if (!IsOemTag("MainLand", true) || g_thread) return;
    g_thread = new MainLandUpdateThread(nullptr);
    qAddPostRoutine(&StopAtExit);
    g_thread->start(QThread::InheritPriority);
    g_thread->wait(waitMs);
}

bool StopMainLandUpdate() {
    if (!g_thread) return true;
    g_thread->RequestStop();
    // On a time-out g_thread is kept and the object is not deleted, because destroying a QThread
    // that still runs aborts the program.
    if (!g_thread->wait(static_cast<unsigned long>(NetworkTimeoutMs()))) {
        CLogWriter::Log("MainLandUpdateThread: still running at exit.");
        return false;
    }
    delete g_thread;
    g_thread = nullptr;
    return true;
}
