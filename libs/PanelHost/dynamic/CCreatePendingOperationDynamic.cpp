/*
 * Creates a simple volume, first in a model and later on the disks. RecordOf turns the user's
 * choice into a volume record with one extent, AddToModel makes that record known and draws it in
 * a model copy, and the constructor keeps the choice and the record for the queue. Execute plans
 * from the kept choice, fills the space, has the databases list the volume and verifies the
 * content last. Its order matters: the volume is listed only once its space is ready.
 */
#include "CCreatePendingOperationDynamic.h"

#include <cstring>

#include "CPartitionWrite.h"
#include "CUIPublic.h"
#include "FailureTexts.h"
#include "InPlaceErrors.h"
#include "ItemFacts.h"
#include "LdmModel.h"
#include "LdmVolumeCreate.h"
#include "LogWriter.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "writer/fs/CFileSystemMaker.h"
#include "writer/fs/FreshUsage.h"
#include "writer/range/CRangeAccess.h"

namespace panelhost {

namespace {
constexpr int kOpCodeCreateVolume = 4132;

// Each missing link, be it the object, its interface or the manager, ends in an empty pointer, so
// callers test the result before use.
CMomPtr<ILdmManager> LdmManager() {
    CMomPtr<ILdmManager> manager;
    IObject* object = GetModuleInterface("LdmManager");
    auto* module = object ? InterfaceCast<ILdmManagerModule>(object) : nullptr;
    if (module) module->GetLdmManager(manager);
    return manager;
}

// What the create dialog offers that a tool makes; anything else leaves the space without one.
bool MakesFileSystem(int fileSystem) {
    // RecordOf and Execute both ask this, so the record and the disk agree: a kind outside these
    // four is recorded as not recognized, and its space only has its signatures cleared.
    return fileSystem == devmodel::kFsFat16 || fileSystem == devmodel::kFsFat32 || fileSystem == devmodel::kFsNtfs ||
           fileSystem == devmodel::kFsExt4;
}
}  // namespace

// The text is built from m_volume because the parameter has already been moved from when the body
// runs.
CCreatePendingOperationDynamic::CCreatePendingOperationDynamic(IManager* source, IManager* target, IManagerItem* space,
                                                               IManagerItem* created, NewDynamicVolume volume,
                                                               const LdmVolumeRecord& record)
    : CPanelPendingOperation(kOpCodeCreateVolume, source, target, space, created), m_volume(std::move(volume)) {
    m_saved.Take(record);
    SetText("Create Volume", "Create simple volume " + m_volume.name + " on dynamic disk " +
                                 std::to_string(m_volume.diskNumber) + " as " +
                                 FileSystemName(m_volume.fileSystem).toStdString());
}

// The pointer leads into this operation and is good only as long as the operation lives. Any index
// other than 0 and 1 gives null.
const LdmVolumeRecord* CCreatePendingOperationDynamic::GetSavedRecord(int index) {
    return index == 0 || index == 1 ? &m_saved.record : nullptr;
}

SavedVolumeRecord CCreatePendingOperationDynamic::RecordOf(const NewDynamicVolume& volume, unsigned sectorSize) {
    SavedVolumeRecord saved;
    LdmVolumeRecord& r = saved.record;
    GUID id{};
    // A GUID that cannot be parsed leaves the record's id as it was constructed.
    if (platform::GuidFromString(volume.guid, &id)) std::memcpy(r.volumeId, &id, 16);
    r.volumeType = 7;
    r.flags = ldm::kFlagLdm2 | ldm::kFlagNumber;
    r.volumeNumber = volume.number;
    r.fileSystem = uint32_t(MakesFileSystem(volume.fileSystem) ? volume.fileSystem : int(devmodel::kFsNotRecognized));
    r.driveLetter = volume.letter;
    const QByteArray label = volume.label.toUtf8();
    std::strncpy(r.label, label.constData(), sizeof(r.label) - 1);
    // A sector size of zero counts as 512, which also keeps the division below defined. Clusters
    // of 4096 bytes are then 8 sectors of 512 bytes, or 1 sector of 4096.
    const uint32_t ss = sectorSize ? sectorSize : 512;
    r.clusterBytes = 4096;
    r.sectorsPerCluster = 4096 / ss;
    r.undoValue = uint64_t(volume.length);
    r.usedBytes = inplace::FreshUsedBytes(volume.fileSystem, uint64_t(volume.length), ss);
    // The extent is a plain run of bytes with fields at fixed offsets, so each value is copied in
    // by its width: 4 bytes for the disk number, 8 each for offset and length, both in bytes. What
    // is not set stays zero.
    saved.extents.assign(ldm::kExtentSize, 0);
    const uint32_t disk = uint32_t(volume.diskNumber);
    std::memcpy(saved.extents.data() + ldm::kExtDiskNumber, &disk, 4);
    std::memcpy(saved.extents.data() + ldm::kExtOffset, &volume.offset, 8);
    std::memcpy(saved.extents.data() + ldm::kExtLength, &volume.length, 8);
    r.extentCount = 1;
    saved.Point();
    return saved;
}

IManagerItem* CCreatePendingOperationDynamic::AddToModel(IManager* copy, const NewDynamicVolume& volume,
                                                         const SavedVolumeRecord& record) {
    IManagerItem* disk = copy ? CUIPublic::FindDiskByNumber(volume.diskNumber, copy) : nullptr;
    auto* partitions = Facet<IPartitionManager>(disk);
    if (!partitions) return nullptr;
    // The volume is opened only so that the module learns of it, and the reference is given back
    // at once. Without a manager this step is skipped and the model is still drawn.
    if (CMomPtr<ILdmManager> manager = LdmManager()) {
        ILdmVolume* opened = nullptr;
        manager->OpenVolume(&record.record, &opened);
        if (opened) opened->Release();
    }
    DevicePartitionDescription d;
    // The description carries no start or end; the volume's place comes from the extent in the
    // record passed beside it.
    std::memset(&d, 0, sizeof d);
    d.bytesPerSector = int32_t(SectorSizeOf(disk));
    d.primary = 1;
    d.gptKind = (DiskTypeOf(disk) & devmodel::kDiskGpt) ? devmodel::kGptLdmData : 0;
    IManagerItem* made = CUIPublic::CreateVolumeExtents(copy, &record.record, d, 0);
    if (made) partitions->Refresh();
    return made;
}

int CCreatePendingOperationDynamic::Execute(MomProgressCallback progress, void* user) {
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    ldm::NewVolumeChoice choice;
    choice.diskNumber = m_volume.diskNumber;
    choice.offset = m_volume.offset;
    choice.length = m_volume.length;
    choice.partitionType = MbrTypeForFileSystem(m_volume.fileSystem);
    choice.letter = m_volume.letter;
    ldm::CreateVolumePlan plan;
    // The GUID fixed when the operation was queued is handed to the planner, so the new plan is
    // made for the volume the model has been showing.
    const std::string refusal = ldm::PlanCreateVolume(disks, choice, m_volume.guid, &plan);
    if (!refusal.empty()) {
        CLogWriter::Log("PanelHost: creating volume %s refused: %s", m_volume.name.c_str(), refusal.c_str());
        NoteFailureDetail(m_volume.name + " was not created: " + refusal);
        return inplace::failure::kFailDiskChanged;
    }
    CPartitionWrite write(GetName(), m_affectedItem, progress, user);
    if (!write.IsValid()) return inplace::failure::kFailDiskWrite;
    write.Progress(0);
    // The file system first, in space no volume lists yet: a tool that refuses, or a kill,
    // leaves the databases as they were.
    {
        // Both objects live only in this block, so they are gone before the databases are written.
        inplace::CRangeAccess space;
        if (!space.Open(write.Range(), true)) return inplace::failure::kFailDiskWrite;
        inplace::CFileSystemMaker maker(write.Spec(m_volume.fileSystem, m_volume.label), write.Step(0, 850));
        // A volume left without a file system has the signatures in its space cleared, so that
        // remains of an earlier one are not taken for its content. A nonzero result of either
        // branch is returned unchanged as the failure code.
        const int made = MakesFileSystem(m_volume.fileSystem) ? maker.MakeInFreeSpace(space)
                                                              : inplace::CFileSystemMaker::ClearSignatures(space);
        if (made != 0) return made;
    }
    std::string why;
    if (!ldm::RunCreateVolume(disks, plan, nullptr, &why)) {
        CLogWriter::Log("PanelHost: creating volume %s failed: %s", m_volume.name.c_str(), why.c_str());
        NoteFailureDetail(m_volume.name + " was not created: " + why);
        return inplace::failure::kFailDiskWrite;
    }
    // Progress runs to 1000: the file system takes the part up to 850, the databases bring it to
    // 900, and verification fills the rest.
    write.Progress(900);
    // The volume is already listed by now, so a failure code from here means its content did not
    // verify, not that the volume is absent.
    const int verified = write.VerifyContent();
    write.Progress(1000);
    return verified;
}

}  // namespace panelhost
