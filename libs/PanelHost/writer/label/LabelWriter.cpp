/*
 * Checks a label against its file system's rules before anything is written, then passes it to the
 * writer for that family and returns the writer's result unchanged.
 */
#include "writer/label/LabelWriter.h"

#include "DeviceItems.h"
#include "writer/InPlaceErrors.h"
#include "writer/label/LabelRules.h"

namespace inplace {

int WriteLabel(IRangeDevice& device, int fileSystem, const QString& label) {
    if (CheckLabel(fileSystem, label).problem != LabelCheck::kFine) return failure::kFailLabel;
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        // WriteFatLabel stores the letters as it gets them, so the upper-casing has to happen
        // here.
        return WriteFatLabel(device, StoredLabel(fileSystem, label));
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return WriteExtLabel(device, label);
    case devmodel::kFsNtfs:
        return WriteNtfsLabel(device, label);
    default:
        return failure::kFailNotSupported;
    }
}

}  // namespace inplace
