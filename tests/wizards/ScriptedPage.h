// A wizard page whose handlers answer what the test set and write each call into a shared
// journal ("init 100 0", "next 100", "reshow 100 1" ...), for the sheet tests.
#pragma once

#include <QString>
#include <QStringList>

#include "dialogs/wizard/CWizardPage.h"

// Results are plain public fields, so a test can change an answer between two calls on the same
// page. With the defaults a page activates without error, stays put on Next and Back, and lets
// Cancel and Close through. The journal is borrowed and must outlive the page.
class ScriptedPage : public CWizardPage {
public:
    ScriptedPage(uint32_t id, CWizardSheet* sheet, QStringList* journal) : CWizardPage(id, sheet), m_journal(journal) {}

    unsigned initResult = 0;
    unsigned layoutResult = 0;
    unsigned reshowResult = 0;
    unsigned next = kStay;
    unsigned prev = kStay;
    unsigned cancel = 0;
    bool last = false;
    bool refuseClose = false;

    unsigned Initialize(unsigned argument) override { return Note("init", argument, initResult); }
    unsigned Layout(unsigned argument) override { return Note("layout", argument, layoutResult); }
    unsigned ReShow(unsigned argument) override { return Note("reshow", argument, reshowResult); }
    bool IsLastPage() override { return last; }
    bool OnClose() override { return refuseClose; }
    unsigned OnClickNext() override { return Note("next", -1, next); }
    unsigned OnclickPrev() override { return Note("prev", -1, prev); }
    unsigned OnClickCancel() override { return Note("cancel", -1, cancel); }

private:
    // Writes the page id in hexadecimal, so 0x100 reads "100", and the argument in decimal. A
    // negative argument means the handler has none: Note("next", -1, next) leaves just "next 100".
    unsigned Note(const char* what, int argument, unsigned result) {
        QString line = QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(GetPageId(), 0, 16);
        if (argument >= 0) line += QStringLiteral(" %1").arg(argument);
        *m_journal << line;
        return result;
    }
    QStringList* m_journal;
};
