// What the program's start does with the write records a killed change left beside the disks
// (platform/WriteRecord.h): a change stopped part-way is put back, one that wrote nothing or all of
// itself only loses its record. For the kill-at-every-write tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/WriteRecord.h"

namespace killtest {

// Returns how many records it put back.
inline int SettleWriteRecordsAsTheStartDoes() {
    int putBack = 0;
    for (const platform::InterruptedWrite& write : platform::FindInterruptedWrites()) {
        if (write.state == platform::InterruptedWrite::kPartial) {
            EXPECT_TRUE(platform::RestoreInterruptedWrite(write));
            ++putBack;
        } else {
            EXPECT_TRUE(platform::DiscardInterruptedWrite(write));
        }
    }
    return putBack;
}

}  // namespace killtest
