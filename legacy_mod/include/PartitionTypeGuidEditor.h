// Gives a GPT partition of the device model another type GUID (its kind follows); asked of
// a partition item on a GPT disk (a copy keeps its source's type).
#pragma once

#include "DeviceItems.h"

struct IPartitionTypeGuidEditor : IObject {
    virtual void SetPartitionTypeGuid(const GUID& type) = 0;
};
