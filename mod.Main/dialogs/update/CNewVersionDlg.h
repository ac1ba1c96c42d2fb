// CNewVersionDlg: the pop-up "Check for Updates" that shows an update check's outcome:
// a newer version (update logo, heading, the sentence with the product name and both
// versions, the download link) or the note that the installed version is the latest
// (start logo, the caller's message, the home link). Built on the caller's stack, filled
// once with exactly one of the two Set... calls, run once with ShowNewVersionDlg.
// GUI thread. Texts from the update service are shown as plain text, never as markup; the
// link opens only through the program's link opener (http and https), and the window stays
// open after a click.
#pragma once

#include <QString>

#include <string>

#include "CBPPopWnd.h"

class CBPBox;
class CBPLabel;
class CBPLinkerButton;

class CNewVersionDlg : public CBPPopWnd {
    Q_OBJECT
public:
    explicit CNewVersionDlg(QWidget* parent);

    void SetNewVersionInfo(const QString& currentVersion, const QString& newestVersion, const QString& link);
    void SetLatestVersionInfo(const QString& message, const QString& link);

    CBPLinkerButton* LinkButton() const { return m_linkButton; }
    CBPLabel* Heading() const { return m_heading; }
    CBPLabel* Body() const { return m_body; }

public slots:
    void slotLinkActivated();

private:
    void InitUI();
    // The logo, then a column whose heading carries `heading`; answers the column.
    CBPBox* BuildColumn(const QString& logo, const QString& heading);
    void AddLink(CBPBox* column, const QString& link);

    CBPBox* m_contentBox = nullptr;
    CBPLinkerButton* m_linkButton = nullptr;
    CBPLabel* m_heading = nullptr;
    CBPLabel* m_body = nullptr;
};

// Raises and runs the window (with the help link only for the OEM tag "Pelix"), then sends
// "Click_OK", however the window was closed.
void ShowNewVersionDlg(CBPPopWnd* window);

// UTF-8 text to QString (empty stays empty) and back.
QString StdStringToQString(const std::string& text);
std::string QStringToUtf8String(const QString& text);
