// CMoveResizeDialog: the Move/Resize dialog, on the one operation frame (COperationDialog): the
// target line, the map of the partition between its neighbours (CExtentMap: drag the partition to
// move it, its edges to resize it) and three fields in MB, "Free space before", "Partition size"
// and "Free space after" (object names "freeBeforeMiB", "sizeMiB", "freeAfterMiB"), the limits of
// the size in words, and, when the file system cannot be resized, why (the size field is then
// disabled and the partition can only move). OK stays disabled until the place or the size differs
// from the partition's own. Window object name "MoveResizeDialog".
// Decided here: a field keeps the exact sectors of what the user did not change (a partition that
// is only moved keeps its size to the sector); typed values snap the start to the alignment.
// GUI thread; runs modally through the widget library's modal seam.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include "ExtentMapLayout.h"

class IManagerItem;

namespace panelhost::moveresize {

class CMoveResizeDialog {
    Q_DECLARE_TR_FUNCTIONS(CMoveResizeDialog)
public:
    // state: the partition's place, limits and room (sectors); fixedReason: why its size cannot
    // change (empty when it can). True when accepted; state then holds the chosen start and size.
    static bool Run(QWidget* parent, IManagerItem* target, unsigned sectorSize, const QString& fixedReason,
                    ExtentMapState& state);
};

}  // namespace panelhost::moveresize
