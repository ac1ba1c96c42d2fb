// CNewDiskFloatWnd: the floating notice of newly found empty disks at the top-left corner
// of the right-hand operation panel, which creates, places and deletes it. It only reports
// its two buttons; what they do is the panel's. GUI thread.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class CNewDiskFloatWnd : public QWidget {
    Q_OBJECT
public:
    explicit CNewDiskFloatWnd(QWidget* parent);

    // Builds the notice; false when there is nothing to show (no new empty disk). The owner
    // deletes the notice on false and moves and shows it on true.
    bool InitLayout();
    void Retranslate();
    // The count of new empty disks in rich text (number blue, words dark); empty when none.
    QString GetNewDiskText();

signals:
    void sigUserClickClose(int id);    // the close button's id, 255
    void sigDetailBtnClicked(int id);  // the Details button's id, -1

private:
    QPushButton* m_detailButton = nullptr;
    QLabel* m_textLabel = nullptr;
};
