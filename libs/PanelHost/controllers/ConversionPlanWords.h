// What the confirmation of Convert to GPT or to MBR says of its plan: which partition becomes the
// EFI system partition and how (taken as it is, made in free space, or formatted, with what the
// format lets go and what it copies back), which become logical, and what a dropped partition held.
#pragma once

#include <QString>
#include <QStringList>

#include "DiskStyleConversion.h"

namespace panelhost {

// The lines the confirmation shows below its question.
QStringList ConversionPlanWords(const DiskStylePlan& plan);

// One partition a conversion to MBR leaves out, with what is lost with it: "The EFI system
// partition (FAT32, 100 MB) holds Windows' boot files, ..., and \Recovery (73 MB), which is lost".
QString DroppedPartitionWords(const DiskStylePlanDropped& dropped);

}  // namespace panelhost
