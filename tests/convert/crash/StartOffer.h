// What the next start offers about a conversion that was stopped, as the records beside the images
// tell it: nothing, the put-back as the only choice, or a choice with the old or the new table on
// the disk.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ConversionRecovery.h"

namespace starttest {

enum class Offer { kNothing, kPutBackOnly, kChoiceOldTable, kChoiceConverted };

inline const char* Name(Offer offer) {
    switch (offer) {
    case Offer::kNothing:
        return "nothing";
    case Offer::kPutBackOnly:
        return "the put-back alone";
    case Offer::kChoiceOldTable:
        return "a choice, the old table on the disk";
    case Offer::kChoiceConverted:
        return "a choice, the new table on the disk";
    }
    return "";
}

// The offer of the records found (at most one is expected).
inline Offer OfferOf(const std::vector<InterruptedConversion>& records) {
    if (records.empty()) return Offer::kNothing;
    EXPECT_EQ(records.size(), 1u);
    if (records[0].mustPutBack) return Offer::kPutBackOnly;
    return records[0].newTableWritten ? Offer::kChoiceConverted : Offer::kChoiceOldTable;
}

}  // namespace starttest
