// The controllers of the pending-operation tool bar (undo, redo, discard, apply). Their work
// happens inside DoUI; none yields an operation.
#pragma once

#include <QCoreApplication>
#include <QPair>
#include <QSet>

#include "COperationControllerBase.h"
#include "PanelHost.h"

namespace panelhost {

class CUndoLastChangeController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CUndoLastChangeController"; }
    CUndoLastChangeController() : COperationControllerBase("CUndoLastChangeController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

class CRedoLastChangeController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CRedoLastChangeController"; }
    CRedoLastChangeController() : COperationControllerBase("CRedoLastChangeController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

// Discards the queue. With operations waiting it first asks (naming them); a No keeps them
// and sets the flag the tool bar reads (IsReloadSkipped): no reload follows.
class CDiscardAllChangesController : public COperationControllerBase, public IDiscardChangesController {
public:
    using Interfaces = MomInterfaces<IOperationController, IDiscardChangesController>;
    static const char* MomClassName() { return "CDiscardAllChangesController"; }
    CDiscardAllChangesController() : COperationControllerBase("CDiscardAllChangesController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
    bool IsReloadSkipped() override { return m_skipReload; }

private:
    bool m_skipReload = false;
};

// Runs the queue on a worker thread, then rebuilds the model from the disks and checks it
// against the layout the queue predicted: a partition a queued operation wrote that reads back
// otherwise fails the apply (kFailVerify, kStageLayoutDiffers reported); other differences (a
// disk-level operation's) are logged. A failure is shown with its reason in words when the
// operation gave one.
class CApplyChangesController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CApplyChangesController)
public:
    static const char* MomClassName() { return "CApplyChangesController"; }
    CApplyChangesController() : COperationControllerBase("CApplyChangesController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

// The differences between two models' layouts: the allocated entries of every disk by start
// sector (size, type, file system, label, drive letter, active, hidden; not used space, which
// a prediction cannot know), or only those at the partitions given (disk number, start
// sector); empty when they agree.
QString CompareLayouts(IManager* predicted, IManager* actual, const QSet<QPair<int, int64_t>>& only = {});

}  // namespace panelhost
