// CNewVersionDlg: the pop-up "Check for Updates" that shows an update check's outcome,
// either a newer version with its download link or the note that the installed version
// is the latest. Built on the caller's stack, filled once with exactly one of the two
// Set... calls, run once with ShowNewVersionDlg. GUI thread. Texts that come from the
// update service are shown as plain text; the link opens only through the link opener.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

class CNewVersionDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewVersionDlg(QWidget* parent);

    void SetNewVersionInfo(const QString& currentVersion, const QString& newestVersion, const QString& link);
    void SetLatestVersionInfo(const QString& message, const QString& link);

    // Runs the window modally (through the widget library's modal seam).
    int Run(const QString& helpLink);

public slots:
    void slotLinkActivated();

private:
    void InitUI();

    QVBoxLayout* m_content = nullptr;
    QPushButton* m_linkButton = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_body = nullptr;
};

// Raises and runs the window, then sends "Click_OK".
void ShowNewVersionDlg(CNewVersionDlg* window);

// UTF-8 text to QString (empty stays empty) and back.
QString StdStringToQString(const std::string& text);
std::string QStringToUtf8String(const QString& text);
