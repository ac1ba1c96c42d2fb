// CMoveResizeDialog: the Move/Resize dialog, on the one operation frame (COperationDialog): the
// target line, the map of the partition between its neighbours (CExtentMap: drag the partition to
// move it, its edges to resize it) and three size fields in MB (CSizeField, as Create's),
// "Free space before", "Partition size" and "Free space after" (object names "freeBeforeMiB",
// "sizeMiB", "freeAfterMiB"), each with the values it takes now under it ("freeBeforeRange",
// "sizeRange", "freeAfterRange"; ExtentFields), and what the files need. When the file system
// cannot be resized, the size field is disabled with the reason under it and the partition can
// only move. Window object name "MoveResizeDialog".
// Decided here: a field keeps the exact sectors of what the user did not change (a partition that
// is only moved keeps its size to the sector); a value typed within a field's bounds is taken at
// once and the other fields show the place it gives; one outside them (0, or more than there is
// room for) stays as typed, the place stays as it was, and the reason stands above the buttons
// with OK disabled. OK is enabled only while every field shows the place OK carries out and that
// place differs from the partition's own.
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
