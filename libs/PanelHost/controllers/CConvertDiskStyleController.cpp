/*
 * Converts a basic disk between MBR and GPT as a queued operation. DoUI plans the conversion on
 * the selected disk, ends in a refusal dialog when planning fails, and otherwise asks with the
 * plan spelled out; only a confirmed dialog yields an operation kind. The kind's builder plans a
 * second time on the model copy and hands that plan to ApplyPlanToModel, which gives the copy's
 * disk its new style and adds the planned partitions one after another.
 */
#include "CConvertDiskStyleController.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstring>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "ConversionPlanWords.h"
#include "DiskStyleConversion.h"
#include "FailureTexts.h"
#include "HubFunctions.h"
#include "ItemFacts.h"
#include "PartitionPendingOperations.h"
#include "SizeFormat.h"
#include "TargetText.h"

namespace panelhost {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CConvertDiskStyleController", text); }

// A null copy or item gives null without a lookup, so a builder needs just one test of the result.
IManagerItem* InCopy(IManager* copy, IManager* current, IManagerItem* item) {
    return copy && item ? copy->FindItem(current, item) : nullptr;
}

}  // namespace

bool CConvertDiskStyleController::IsApplicable(IManagerItem* item) {
    if (!IsDisk(item) || !IsOnWritableBasicDisk(item)) return false;
    // The bit asked for is the style the disk has now, the opposite of the target: with m_toGpt
    // set, the disk must carry the MBR bit.
    return (DiskTypeOf(item) & (m_toGpt ? devmodel::kDiskMbr : devmodel::kDiskGpt)) != 0;
}

IObject* CConvertDiskStyleController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const bool toGpt = m_toGpt;
    const QString operation = toGpt ? Tr("Convert to GPT") : Tr("Convert to MBR");

    // A conversion the engine would refuse is refused now, with its reason.
    DiskStylePlan plan;
    // 0 means a plan was made. For any other result the dialog takes its reason from
    // GetLastConversionRefusalText, and nothing is queued.
    if (PlanDiskStyleConversion(item, &plan) != 0) {
        COperationDialog refusal(parent, "ConvertRefusedDialog", operation, item);
        refusal.AddTargetLine(item);
        refusal.AddText(toGpt ? Tr("This disk cannot be converted to GPT.")
                              : Tr("This disk cannot be converted to MBR."));
        refusal.AddWarning(Sentence(GetLastConversionRefusalText()));
        refusal.Run();
        return nullptr;
    }

    COperationDialog confirm(parent, "ConfirmDialog", operation, item);
    confirm.AddTargetLine(item);
    confirm.AddText(toGpt ? Tr("Convert this disk to GPT?") : Tr("Convert this disk to MBR?"));
    if (!plan.dropped.empty()) {
        QStringList dropped;
        for (const DiskStylePlanDropped& d : plan.dropped)
            dropped << QStringLiteral("\u2022 ") + DroppedPartitionWords(d);
        confirm.AddWarning(Tr("An MBR disk has no place for these partitions. They are removed, and everything on "
                              "them is lost:") +
                           QLatin1Char('\n') + dropped.join(QLatin1Char('\n')));
    }
    for (const QString& line : ConversionPlanWords(plan)) confirm.AddText(line);
    confirm.SetMainButton(CBPPopWnd::Yes);
    if (!confirm.Run()) return nullptr;

    // Only item and toGpt are captured, by value; ApplyPlanToModel is static, so the builder needs
    // no pointer to the controller.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        if (!mine) return nullptr;
        // Planned again on the copy: it holds the operations queued before this one.
        DiskStylePlan planned;
        if (PlanDiskStyleConversion(mine, &planned) != 0 || !ApplyPlanToModel(mine, planned)) return nullptr;
        return new CMomObject<CDiskConvertPendingOperation>(toGpt ? kOpCodeToGpt : kOpCodeToMbr, current, copy, item,
                                                            mine);
    });
}

bool CConvertDiskStyleController::ApplyPlanToModel(IManagerItem* disk, const DiskStylePlan& plan) {
    IDeviceManagerModule* module = DeviceModule();
    auto* partitions = Facet<IPartitionManager>(disk);
    if (!module || !partitions) return false;
    // The plan's model only: the new partitions take the letters of the old ones, which leave
    // the model with the old table. The volumes keep their letters until the conversion runs
    // (a volume manager's removal would take them from the volumes themselves, and a run that
    // failed or was never applied would leave them without).
    if (!module->ConvertDiskType(disk, plan.toGpt ? devmodel::kDiskGpt : devmodel::kDiskMbr)) return false;
    // SectorSizeOf falls back to 512 and so is not 0, which the divisions below rely on.
    const int64_t sectorSize = SectorSizeOf(disk);
    for (const DiskStylePlanPartition& p : plan.partitions) {
        DevicePartitionDescription d;
        // Zeroing first also ends the label with a NUL, since strncpy below copies at most one
        // byte less than the field holds.
        std::memset(&d, 0, sizeof d);
        d.fileSystem = p.fileSystem;
        d.startSector = p.start / sectorSize;
        // The end sector is inclusive: a start of 1 MiB and a length of 100 MiB with 512-byte
        // sectors give sectors 2048 to 206847.
        d.endSector = (p.start + p.length) / sectorSize - 1;
        d.usedSectors = static_cast<int64_t>(p.usedSectors);
        std::strncpy(d.label, p.label.c_str(), sizeof(d.label) - 1);
        d.primary = p.logical ? 0 : 1;
        d.gptKind = p.efiSystem ? devmodel::kGptEfiSystem : devmodel::kGptData;
        d.driveLetter = static_cast<uint8_t>(p.driveLetter);
        IManagerItem* made = partitions->AddPartition(&d, 0);
        // Nothing is rolled back: the disk already has its new style and the partitions added so
        // far, so after false the copy is incomplete.
        if (!made) return false;
        if (auto* editor = Facet<IPartitionEntryEditor>(made)) {
            // The type goes in before the hidden flag, because an MBR partition's hidden state is
            // read from its type byte (IsHidden).
            if (!plan.toGpt) editor->SetPartitionType(p.mbrType);
            editor->SetHidden(p.hidden);
            if (p.active) editor->SetActive(true);
        }
        if (auto* extend = Facet<IFileSystemPartitionExtendInfoEditor>(made))
            extend->SetUsedSectors(static_cast<int64_t>(p.usedSectors));
        if (auto* boot = Facet<IPartitionBootInfo>(made)) {
            // The flags have to be carried over to the new items: IsBootOrSystem reads them to
            // keep a partition from being deleted, formatted, wiped or hidden.
            boot->SetSystem(p.system);
            boot->SetBoot(p.boot);
        }
    }
    partitions->Refresh();
    return true;
}

}  // namespace panelhost
