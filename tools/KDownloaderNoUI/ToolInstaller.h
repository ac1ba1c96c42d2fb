// ToolInstaller: installs one companion tool. Steps: read the manifest named by the
// settings, fetch the tool's installer into a private temporary folder, check its SHA-256
// against the manifest (nothing runs before that), run it with an argument list (the folder
// to fill) into a staging folder inside the programs folder, check that it left the tool's
// program there, put the staging folder in place of the tool's folder in one rename, and
// write the tool's uninstall entry ("DisplayIcon" = "<program>,0", "DisplayName") through
// the registry layer. Progress goes to the reporter: the download from 0 to 100, then the
// installation from 0 to 100. Answers 0 or a ToolResult code; on failure nothing of the
// tool is left in the programs folder or the registry.
#pragma once

#include <QString>

#include <functional>

class ToolInstaller {
public:
    // (value, is_download) of one progress step.
    using Reporter = std::function<void(int value, bool isDownload)>;

    struct Settings {
        QString manifest;        // address of the manifest
        QString programsFolder;  // absolute folder the tools go into
    };

    ToolInstaller(Settings settings, Reporter reporter);
    int Install(const QString& product);

private:
    int Fail(int code, const QString& reason);

    Settings m_settings;
    Reporter m_report;
    QString m_product;
};
