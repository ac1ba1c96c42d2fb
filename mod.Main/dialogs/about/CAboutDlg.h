// CAboutDlg: the modal About window: the product logo, name and version; under a line the
// maker's logo with the home link and the rights notice, and the company's logo with its
// text. Built completely in the constructor from the merged configuration ([Info]
// "ShortReleaseVer", "CopyRight" with %1 for the sign and %2 for the year, "TARN", and the
// link "ID_LINK_HOME"); without a configuration the version is empty and the information
// block stays empty. The caller runs it with exec. GUI thread.
#pragma once

#include "CBPPopWnd.h"

class CBPBox;
class CBPLinkerButton;
class QGridLayout;

class CAboutDlg : public CBPPopWnd {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);

    QGridLayout* InfoGrid() const { return m_grid; }
    // The rights notice with the sign and the year filled in.
    static QString CopyrightNotice(const QString& value, int year);

public slots:
    void OnLinkButtonClicked(int);

private:
    void InitUI();
    CBPBox* CreateProductRow();
    CBPBox* CreateInfoGrid();
    void CreateHomeLinkRow();
    void CreateCompanyRow();

    CBPBox* m_contentBox = nullptr;
    QGridLayout* m_grid = nullptr;
};
