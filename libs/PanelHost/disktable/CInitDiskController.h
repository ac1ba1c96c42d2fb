// "19_CInitToGPTController" (toGpt true) and "18_CInitToMBRController": give a disk an empty
// GPT or MBR partition table. Offered for an online, writable, basic disk that carries neither
// the boot manager nor the running system: one without a table (a new disk), one whose table is
// damaged, and one with a table, which is then re-initialised (every partition goes). Not
// offered where the disk already holds an empty table of that style. Each case asks its own
// confirmation; MBR warns when the disk is larger than MBR can address (2^32 sectors, 2 TiB
// with 512-byte sectors) and the rest of it stays unusable. Yields a CEmptyTablePendingOperation
// (4117 or 4116) built on the model copy, where the disk becomes an empty disk of that style
// (MBR with a new disk signature).
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"

namespace panelhost {

class CInitDiskController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CInitDiskController)
public:
    static const char* MomClassName() { return "CInitDiskController"; }
    CInitDiskController(std::string name, bool toGpt) : COperationControllerBase(std::move(name)), m_toGpt(toGpt) {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

    // The operation kind that initialises the disk (an item of the current model) to GPT or
    // MBR; also used by the new-disk guide, which has the disk's new identity marked as known
    // (pending, so that discarding the queue makes the disk new again).
    static IObject* MakeKind(IManagerItem* disk, bool toGpt, bool markKnown = false);
    // Whether the disk can be initialised to that style (the rules above).
    static bool CanInitialize(IManagerItem* disk, bool toGpt);

private:
    bool m_toGpt;
};

}  // namespace panelhost
