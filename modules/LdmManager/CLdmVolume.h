// One dynamic volume of the in-memory dynamic-disk manager: its 629-byte record and its
// extents (40 bytes each), with the layout saved by the last prepared change for undo.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "LdmModel.h"

namespace ldm {

using Extent = std::array<uint8_t, kExtentSize>;

// Reading and writing record and extent fields.
int64_t ReadI64(const uint8_t* at);
uint32_t ReadU32(const uint8_t* at);
void WriteI64(uint8_t* at, int64_t value);
void WriteU32(uint8_t* at, uint32_t value);
Extent MakeExtent(int diskNumber, int64_t offset, int64_t length);
// The extents a caller's record points to (at most kMaxExtents).
std::vector<Extent> ExtentsOfRecord(const uint8_t* record);
constexpr uint32_t kMaxExtents = 1024;

class CLdmVolume : public ILdmVolume {
public:
    using Interfaces = MomInterfaces<ILdmVolume>;
    static const char* MomClassName() { return "CLdmVolume"; }

    // From a record (extents copied from where the record points).
    CLdmVolume(const uint8_t* record, bool dummy);

    int GetRecord(void* record) override;
    void Update(int reserved, int64_t value) override;
    void ApplySavedLayout(bool undo) override;
    int CheckRange(int64_t a, int64_t b) override;
    int PrepareChange(IManager* model, int64_t a, int64_t b) override;
    int PrepareSystemChange(IManager* model, int64_t a, int64_t b) override;
    void ApplyChange(int64_t c) override;
    int GetState() override { return 1; }

    // Manager side.
    bool IsDummy() const { return m_dummy; }
    void SetDummy(bool dummy) { m_dummy = dummy; }
    bool HasId(const uint8_t* id) const;
    bool HasExtentAt(int diskNumber, int64_t offset) const;
    uint32_t Number() const;
    // Takes over what a record says (fields and extents).
    void Assign(const uint8_t* record);

private:
    int Prepare(int64_t a, int64_t b);

    mutable std::mutex m_mutex;
    std::array<uint8_t, kRecordSize> m_record{};
    std::vector<Extent> m_extents;
    std::vector<Extent> m_prepared;
    std::vector<Extent> m_undo;  // the layout before the last applied change
    std::vector<Extent> m_redo;  // the layout the last change applied
    bool m_hasPrepared = false;
    bool m_dummy;
};

}  // namespace ldm
