// CWaitWindow: the executer's own modal wait window: the text and a busy bar; it cannot
// be closed by the user (the job decides when it goes).
#pragma once

#include <QDialog>

class QLabel;

class CWaitWindow : public QDialog {
    Q_OBJECT
public:
    CWaitWindow(QWidget* parent, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
