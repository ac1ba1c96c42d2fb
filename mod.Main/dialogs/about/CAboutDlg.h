// CAboutDlg: the modal About window (product logo, name and version; the maker's logo with
// the home link and the rights notice; the company's logo and text), built completely in
// the constructor from the merged configuration. Run by the caller with exec. GUI thread.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
    // Runs the window modally (through the widget library's modal seam).
    int exec() override;

public slots:
    void OnLinkButtonClicked(int);
};
