#include "shell/notices/CNewDiskFloatWnd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "EmptyDiskGuide.h"

CNewDiskFloatWnd::CNewDiskFloatWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("new_disk_float_wnd"));
}

bool CNewDiskFloatWnd::InitLayout() {
    const QString text = GetNewDiskText();
    if (text.isEmpty()) return false;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    m_textLabel = new QLabel(text, this);
    m_textLabel->setObjectName(QStringLiteral("new_disk_text"));
    header->addWidget(m_textLabel);
    header->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("x"), this);
    close->setObjectName(QStringLiteral("new_disk_close"));
    connect(close, &QPushButton::released, this, [this] { emit sigUserClickClose(255); });
    header->addWidget(close);
    layout->addLayout(header);
    m_detailButton = new QPushButton(tr("Details"), this);
    m_detailButton->setObjectName(QStringLiteral("new_disk_details"));
    connect(m_detailButton, &QPushButton::clicked, this, [this] { emit sigDetailBtnClicked(-1); });
    layout->addWidget(m_detailButton, 0, Qt::AlignBottom);
    setFixedSize(246, 94);
    return true;
}

void CNewDiskFloatWnd::Retranslate() {
    if (m_detailButton) m_detailButton->setText(tr("Details"));
    if (m_textLabel) {
        const QString text = GetNewDiskText();
        if (!text.isEmpty()) m_textLabel->setText(text);
    }
}

QString CNewDiskFloatWnd::GetNewDiskText() {
    std::vector<IManagerItem*> disks;
    CEmptyDiskGuide guide;
    if (!guide.HasEmptyDisk(disks)) return QString();
    const int count = static_cast<int>(disks.size());
    const QString pattern = count < 2 ? tr("%1 New Disk Found") : tr("%1 New Disks Found");
    const QStringList parts = pattern.split(QStringLiteral("%1"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() < 2) return pattern;
    const QString number = QString::number(count);
    if (pattern.startsWith(QStringLiteral("%1")))
        return QStringLiteral(
                   "<font color=#3589ff><span style=\"font-size:12px\">%1 </span></font>"
                   "<font color=#263444><span style=\"font-size:12px;\">%2</span></font>")
            .arg(number, parts[1]);
    if (pattern.endsWith(QStringLiteral("%1")))
        return QStringLiteral(
                   "<font color=#263444><span style=\"font-size:12px;\">%1</span></font>"
                   "<font color=#3589ff><span style=\"font-size:12px\">%2</span></font>")
            .arg(parts[0], number);
    return QStringLiteral(
               "<font color=#263444><span style=\"font-size:12px\">%1</span></font>"
               "<font color=#3589ff><span style=\"font-size:12px\">%2</span></font>"
               "<font color=#263444><span style=\"font-size:12px\">%3</span></font>")
        .arg(parts[0], number, parts[1]);
}
