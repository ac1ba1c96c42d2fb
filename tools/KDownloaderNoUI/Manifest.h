// Manifest: what the downloader knows of each tool it may install, read from the manifest
// (an ini text: one group per tool, named as the tool's "PRODUCT_NAME"):
//   Url=          the installer (https, loopback http or file://; relative to the manifest)
//   Sha256=       the installer's SHA-256 in hexadecimal
//   Program=      the tool's program, relative to the folder the installer fills
//   UninstallKey= the tool's uninstall key under HKEY_LOCAL_MACHINE
// An entry is usable only when all four are there and sound: a 64-digit digest, a program
// path that stays inside the tool's folder, and a key below
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\".
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

struct ManifestEntry {
    QString url;
    QByteArray sha256;  // lower-case hexadecimal
    QString program;
    QString uninstallKey;
};

class Manifest {
public:
    // Reads the manifest text; `address` is where it came from (relative links resolve
    // against it).
    void Parse(const QByteArray& text, const QString& address);
    // The entry of a tool; false when it is missing or not usable (the reason in `why`).
    bool Find(const QString& product, ManifestEntry* entry, QString* why) const;

private:
    QMap<QString, QMap<QString, QString>> m_groups;
    QString m_address;
};
