/*
 * Holds one partition's values and translates requests on it into changes of those values or calls
 * on its disk. Most setters first test that the item is allocated and refuse values that would
 * turn it into free space. Hidden state lives in a GPT attribute bit or in the MBR type byte, so
 * both its reader and its writer branch on the disk style. Moves, resizes and sector access go to
 * the owning disk, which knows the neighbours and the image.
 */
#include "CPartitionItem.h"

#include <cctype>
#include <cstring>

#include "CDiskItem.h"
#include "PartitionTypes.h"
#include "platform/WinDisk.h"

namespace dm {

namespace {
constexpr uint64_t kGptHiddenBit = 0x4000000000000000ull;

bool Is(const char* name, const char* interfaceName) { return std::strcmp(name, interfaceName) == 0; }
}  // namespace

IManager* CPartitionItem::Model() { return m_disk->Model(); }

bool CPartitionItem::Answers(const char* name) const {
    // A null name or one starting with '1' is accepted before the item's state is looked at, so
    // even free space answers it.
    if (!name || *name == '1') return true;
    if (!m_data.Allocated())
        return Is(name, InterfaceNameOf<IManagerItem>()) || Is(name, InterfaceNameOf<IPartitionEntry>()) ||
               Is(name, InterfaceNameOf<IStorageDevice>());
    if (Is(name, InterfaceNameOf<IPartitionEntryGPT>()) || Is(name, InterfaceNameOf<IPartitionTypeGuidEditor>()))
        return m_data.gpt;
    if (Is(name, InterfaceNameOf<IVolumeEntryInfo>()) || Is(name, InterfaceNameOf<IFileSystemPartitionExtendInfo>()) ||
        Is(name, InterfaceNameOf<IFileSystemPartitionExtendInfoEditor>()))
        return m_data.hasVolume;
    // An allocated partition without a volume still answers IFileSystemPartition and its editor
    // here, so answering them is no sign that a volume exists.
    return true;
}

// The downcast relies on the disk having been created as a CDiskObject, the wrapper CModelObject
// builds around CDiskItem.
IManagerItem* CPartitionItem::GetParent() { return static_cast<CDiskObject*>(m_disk); }

void CPartitionItem::SetActive(bool active) {
    if (m_data.Allocated()) m_data.active = active;
}

void CPartitionItem::SetPartitionType(uint8_t type) {
    // A GPT partition keeps 0xEE; 0 would turn a partition into free space.
    if (!m_data.Allocated() || m_data.gpt || type == 0) return;
    m_data.type = type;
}

void CPartitionItem::SetHidden(bool hidden) {
    if (!m_data.Allocated()) return;
    // GPT keeps the flag in attribute bit 62 and leaves the type GUID alone; MBR has no such bit,
    // so the type byte itself changes and GetPartitionType then returns another value.
    if (m_data.gpt)
        m_data.attributes = hidden ? (m_data.attributes | kGptHiddenBit) : (m_data.attributes & ~kGptHiddenBit);
    else
        m_data.type = HiddenMbrType(m_data.type, hidden);
}

bool CPartitionItem::SetExtent(int64_t startSector, int64_t sectorCount) {
    // The disk decides, since a new extent can collide with neighbours and changes the free
    // stretches around it.
    return m_data.Allocated() && m_disk->MovePartition(this, startSector, sectorCount);
}

void CPartitionItem::GetPartitionGuid(GUID* guid) {
    if (guid) *guid = m_data.partitionGuid;
}

bool CPartitionItem::IsHidden() {
    return m_data.gpt ? (m_data.attributes & kGptHiddenBit) != 0 : devmodel::IsHiddenMbrType(m_data.type);
}

void CPartitionItem::GetPartitionTypeGuid(GUID* guid) {
    if (guid) *guid = m_data.typeGuid;
}

void CPartitionItem::SetPartitionTypeGuid(const GUID& type) {
    // Unused would turn the partition into free space.
    if (!m_data.Allocated() || !m_data.gpt || type == PARTITION_ENTRY_UNUSED_GUID) return;
    m_data.typeGuid = type;
    // The kind is derived from the GUID and stored, so both must change together or GetGptKind
    // would describe the old type.
    m_data.gptKind = GptKindOfType(type);
}

void CPartitionItem::SetDriveLetter(char letter) {
    // The cast matters because toupper is undefined for negative char values. 'e' is stored as
    // 'E', while '3' or 0 clears the letter.
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    m_data.letter = (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

void CPartitionItem::SetFileSystemType(int code) {
    if (code != m_data.fsCode) m_data.fsName.clear();  // the name was the old file system's
    m_data.fsCode = code;
}

void CPartitionItem::SetLabel(const char* label) {
    m_data.label = label ? label : "";
    // Null and "" both mean no label, after which GetLabel returns null instead of an empty
    // string.
    m_data.hasLabel = !m_data.label.empty();
}

// The result is in bytes and follows the partition's extent: 2048 sectors of 512 bytes give
// 1048576.
int64_t CPartitionItem::GetVolumeSize() { return m_data.count * int64_t(m_disk->Data().sectorSize); }

void CPartitionItem::GetVolumeGuid(GUID* guid) {
    if (guid) *guid = m_data.volumeGuid;
}

unsigned CPartitionItem::GetSectorSize() { return m_disk->Data().sectorSize; }

unsigned CPartitionItem::ReadSectors(void* buffer, int64_t firstSector, unsigned count) {
    // A request past the end is refused whole, not shortened: with 100 sectors, 10 from sector 90
    // pass and 11 do not. Subtracting instead of adding keeps a huge firstSector from overflowing.
    if (!buffer || firstSector < 0 || firstSector > m_data.count || int64_t(count) > m_data.count - firstSector)
        return 0;
    return m_disk->ReadSectors(buffer, m_data.start + firstSector, count);
}

unsigned CPartitionItem::WriteSectors(const void* buffer, int64_t firstSector, unsigned count) {
    if (!buffer || firstSector < 0 || firstSector > m_data.count || int64_t(count) > m_data.count - firstSector)
        return 0;
    // Partition sectors become disk sectors here: with a start of 2048, sector 10 is written at
    // disk sector 2058.
    return m_disk->WriteSectors(buffer, m_data.start + firstSector, count);
}

}  // namespace dm
