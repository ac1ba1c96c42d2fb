// CBPIniParser: typed settings over several ini files at once, as if they were one store.
// One QSettings per distinct, non-empty path (ini format, "UTF-8" codec); the files are
// searched in the order of their path texts (ordinal, case-sensitive), not in the order
// given. A read is answered by the first file that has the group (case-sensitive) and a
// value for the key; a write goes to the first file that has the group, else to the first
// file, and is flushed at once. Every operation holds the parser's own lock, so one parser
// may be shared by the GUI thread and worker threads. A value that the settings library
// would decode into anything other than plain text, a text list, bytes, a point, a size or
// a rectangle ("@Variant(...)" data) is refused and reads as absent; a file that is no
// regular file (a FIFO, a device, a folder) or larger than 4 MiB is left out, logged and
// noted for the user (RegularFile.h).
#pragma once

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>

#include "DwServicesExport.h"

class QSettings;

class DWSERVICES_EXPORT CBPIniParser {
public:
    explicit CBPIniParser(const QStringList& files, QObject* parent = nullptr);
    virtual ~CBPIniParser();
    CBPIniParser(const CBPIniParser&) = delete;
    CBPIniParser& operator=(const CBPIniParser&) = delete;

    // Core operations; an empty file means all files.
    QVariant GetValue(const QString& key, const QString& group, const QString& file = QString());
    void SetValue(const QString& key, const QVariant& value, const QString& group, const QString& file = QString());
    bool HasGroup(const QString& group, const QString& file = QString());
    bool HasKey(const QString& key, const QString& group, const QString& file = QString());
    QStringList GetKeys(const QString& group, const QString& file = QString());
    void RemoveGroup(const QString& group, const QString& file = QString());

    // Typed getters: a found value is always converted; the defaults apply when absent.
    int GetInt(const QString& key, const QString& group, const QString& file = QString());            // -1
    int GetHexInt(const QString& key, const QString& group, const QString& file = QString());         // -1
    unsigned int GetUInt(const QString& key, const QString& group, const QString& file = QString());  // 0
    double GetDouble(const QString& key, const QString& group, const QString& file = QString());      // 0.0
    bool GetBool(const QString& key, const QString& group, const QString& file = QString());          // false
    QString GetString(const QString& key, const QString& group, const QString& file = QString());
    QStringList GetStringList(const QString& key, const QString& group, const QString& file = QString());
    void GetPoint(const QString& key, QPoint& out, const QString& group, const QString& file = QString());
    void GetSize(const QString& key, QSize& out, const QString& group, const QString& file = QString());
    void GetRect(const QString& key, QRect& out, const QString& group, const QString& file = QString());
    QByteArray GetByteArray(const QString& key, const QString& group, int* length = nullptr,
                            const QString& file = QString());

    // Typed setters.
    void SetInt(const QString& key, int value, const QString& group, const QString& file = QString());
    void SetLongLong(const QString& key, qint64 value, const QString& group, const QString& file = QString());
    void SetString(const QString& key, const QString& value, const QString& group, const QString& file = QString());
    void SetStringList(const QString& key, const QStringList& value, const QString& group,
                       const QString& file = QString());
    void SetBool(const QString& key, bool value, const QString& group, const QString& file = QString());
    void SetDouble(const QString& key, double value, const QString& group, const QString& file = QString());
    void SetPoint(const QString& key, const QPoint& value, const QString& group, const QString& file = QString());
    void SetSize(const QString& key, const QSize& value, const QString& group, const QString& file = QString());
    void SetRect(const QString& key, const QRect& value, const QString& group, const QString& file = QString());
    // Writes nothing for a null pointer or a count of 0.
    void SetByteArray(const QString& key, const char* data, int count, const QString& group,
                      const QString& file = QString());

    // The paths in search order.
    QStringList Files() const;

private:
    QList<QSettings*> Candidates(const QString& file) const;
    static bool HasGroupIn(QSettings* settings, const QString& group);

    QMap<QString, QSettings*> m_files;
    mutable std::recursive_mutex m_lock;
};
