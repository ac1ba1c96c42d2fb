// A dynamic volume's 629-byte record kept by a pending operation, with its own copy of the
// extents the record points at (a record read from the dynamic-disk module points into the
// module's memory, which changes).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "LdmModel.h"
#include "LdmVolumeRecord.h"

namespace panelhost {

struct SavedVolumeRecord {
    LdmVolumeRecord record;
    std::vector<uint8_t> extents;

    SavedVolumeRecord() { record.Clear(); }
    SavedVolumeRecord(const SavedVolumeRecord& other) : record(other.record), extents(other.extents) { Point(); }
    SavedVolumeRecord& operator=(const SavedVolumeRecord& other) {
        record = other.record;
        extents = other.extents;
        Point();
        return *this;
    }

    // Takes `from` and a copy of the extents it points at (at most 1024).
    void Take(const LdmVolumeRecord& from) {
        record = from;
        const uint32_t listed = from.extentCount;  // the record is packed: read by value
        const uint32_t count = from.extents ? (listed < 1024 ? listed : 1024) : 0;
        extents.assign(size_t(count) * ldm::kExtentSize, 0);
        if (count) std::memcpy(extents.data(), reinterpret_cast<const void*>(uintptr_t(from.extents)), extents.size());
        record.extentCount = count;
        Point();
    }
    void Point() { record.extents = extents.empty() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(extents.data())); }
};

}  // namespace panelhost
