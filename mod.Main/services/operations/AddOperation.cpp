// Adding an operation through its controller, and the registry walks behind the
// operation panel and the context menu.
#include <QCoreApplication>

#include <cstring>
#include <iterator>

#include "CBPIniParser.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "HubState.h"
#include "LdmVolumeRecord.h"
#include "LogWriter.h"
#include "Module.h"
#include "NewDiskOperController.h"
#include "OperationController.h"
#include "PartitionSnapshot.h"
#include "PendingOperation.h"

namespace {

const char* const kAlwaysHidden[] = {"CApplyChangesController", "CRedoLastChangeController",
                                     "CUndoLastChangeController", "CDiscardAllChangesController",
                                     "CMigrateOSController"};

const char* const kHiddenOnDynamicVolumes[] = {
    "07_CCreateController",           "010_CMoveResizeController",           "02_CCloneController",
    "03_MergePartitionController",    "14_ConvertPrimary2LogicalController", "20_CPartitionLabelController",
    "15_CConvertPartitionController", "21_CChangeLetterController",          "24_CSetActiveController",
    "25_CCheckPartitionController",   "28_CHidePartitionController",         "04_CFormatPartitionController",
    "11_CWipePartitionController",    "30_CExplorePartitionController",      "31_CPartitionPropertiesController"};

// What writes nothing to the selected item's disk, offered while a record waits beside it: what
// reads the disk, what works on the queue (whose apply refuses on its own), the new disks' set-up,
// and the copies whose dialogs choose their disks and refuse such a disk there. Check File System
// reads; a repair it queues is refused at apply.
const char* const kWritesNothing[] = {"CApplyChangesController",
                                      "CUndoLastChangeController",
                                      "CRedoLastChangeController",
                                      "CDiscardAllChangesController",
                                      "CNewDiskOperatinController",
                                      "02_CCloneController",
                                      "CMigrateOSController",
                                      "CCreateWinPEController",
                                      "25_CCheckPartitionController",
                                      "26_CPartSurfaceTestController",
                                      "27_CDiskSurfaceTestController",
                                      "30_CExplorePartitionController",
                                      "31_CPartitionPropertiesController",
                                      "32_CDiskPropertiesController"};

// The pointer as the log has always shown it: sixteen upper-case hexadecimal digits.
unsigned long long PointerBits(const void* pointer) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer));
}

// A disk whose image could not be opened at all has no size and no items: nothing is offered
// on it, whatever a controller's own test would say.
bool IsUnopenedDisk(IManagerItem* item) {
    IDiskOpenState* open = item ? InterfaceCast<IDiskOpenState>(item) : nullptr;
    return open && open->GetOpenFailure() != devmodel::kDiskOpened;
}

// What may be offered on a dynamic disk and its entries: what reads the disk, and what changes
// the group's databases whole (Create and Delete of volumes, Repair RAID-5, Convert to Basic),
// since any other change to the table or a member could break the disk's group and its volumes;
// and on a simple volume, whose one extent holds its whole file system, what works on that file
// system in place.
const char* const kOfferedOnDynamicDisks[] = {
    "26_CPartSurfaceTestController", "27_CDiskSurfaceTestController", "31_CPartitionPropertiesController",
    "32_CDiskPropertiesController",  "22_RepairRaid5Controller",      "05_CDeletePartitionController",
    "07_CCreateController",          "16_CConvDMController"};
const char* const kInPlaceOnSimpleVolumes[] = {"20_CPartitionLabelController", "25_CCheckPartitionController",
                                               "30_CExplorePartitionController", "31_CPartitionPropertiesController",
                                               "26_CPartSurfaceTestController"};

bool Lists(const char* const* begin, const char* const* end, const QString& name) {
    for (const char* const* at = begin; at != end; ++at)
        if (name == QLatin1String(*at)) return true;
    return false;
}

// A volume of one extent, simple in the database: its file system lies whole where the entry is.
bool IsSimpleVolumeEntry(IManagerItem* item) {
    if (!item || !item->GetParent() || !IsDynamicDisk(item)) return false;
    LdmVolumeRecord record;
    record.Clear();
    return GetLdmVolumeInfo(item, &record) && (record.volumeType == 7 || record.volumeType == 2) &&
           !(record.flags & kLdmFlagRaid5) && record.extentCount == 1;
}

bool IsWithheldOnDynamicDisk(const QString& name, IManagerItem* item) {
    if (!item || !IsDynamicDisk(item)) return false;
    if (Lists(std::begin(kOfferedOnDynamicDisks), std::end(kOfferedOnDynamicDisks), name)) return false;
    return !(IsSimpleVolumeEntry(item) &&
             Lists(std::begin(kInPlaceOnSimpleVolumes), std::end(kInPlaceOnSimpleVolumes), name));
}

// Hidden on an entry: the menu's hidden names, except that a dynamic volume keeps its properties
// (what the list and map show of it) and a simple volume what works in place on its file system.
bool IsHiddenOn(const QStringList& hidden, const QString& name, IManagerItem* item) {
    if (!hidden.contains(name)) return false;
    if (item && item->GetParent() && IsDynamicDisk(item)) {
        if (name == QLatin1String("31_CPartitionPropertiesController")) return false;
        if (IsSimpleVolumeEntry(item) &&
            Lists(std::begin(kInPlaceOnSimpleVolumes), std::end(kInPlaceOnSimpleVolumes), name))
            return false;
    }
    return true;
}

// Calls visit(name, controller) for every registered controller in ascending byte order
// of the names that is not hidden for the item and applies to it.
template <class Visit>
void WalkApplicableControllers(IMainModule* registry, IManagerItem* item, Visit visit) {
    if (IsUnopenedDisk(item)) return;
    std::map<std::string, IObject*> objects;
    registry->GetObjects(objects);
    const QStringList hidden = CUIPublic::GetHiddenMenuControllers(item);
    for (const auto& [key, object] : objects) {
        if (!object) continue;
        const QString name = QString::fromUtf8(key.c_str());
        if (IsHiddenOn(hidden, name, item) || IsWithheldOnDynamicDisk(name, item)) continue;
        IOperationController* controller = InterfaceCast<IOperationController>(object);
        if (!controller || !controller->IsApplicable(item)) continue;
        visit(name);
    }
}

}  // namespace

IOperationController* CUIPublic::GetController(const QString& name) {
    IMainModule* registry = GetControllerRegistry();
    if (!registry) return nullptr;
    IObject* object = registry->FindObject(ToUtf8StdString(name));
    return object ? InterfaceCast<IOperationController>(object) : nullptr;
}

IOperation* CUIPublic::GetCurrentOperation() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_currentOperation.Get() : nullptr;
}

int CUIPublic::AddOperation(const QString& name, QWidget* parent, bool bRightKeyMenu, bool bShowAnimation) {
    CLogWriter::Log("AddOperation enter(bRightKeyMenu=%d bShowAnimation=%d).", bRightKeyMenu ? 1 : 0,
                    bShowAnimation ? 1 : 0);
    int result = -2;
    CUIPublic* hub = Instance();
    IOperationController* controller = (hub && !name.isEmpty()) ? GetController(name) : nullptr;
    const char* controllerName = controller ? controller->GetName() : nullptr;
    // Nothing is written to a disk while a record waits beside it for the start's answer.
    QString refusal;
    if (hub && controller && controllerName && !Lists(std::begin(kWritesNothing), std::end(kWritesNothing), name))
        refusal = DiskWriteRefusalOfSelection();
    if (!refusal.isEmpty()) {
        CLogWriter::Log("AddOperation: %s refused: %s", controllerName, refusal.toUtf8().constData());
        ShowMessage(2, refusal, parent, QString(), 4, QString());
        result = -8;
    } else if (hub && controller && controllerName) {
        const std::string ownName = controllerName;  // kept: DoUI may not keep the text alive
        if (ownName == "02_CCloneController") SetRightKeyMenu(bRightKeyMenu);
        CLogWriter::Log("%s::DoUI enter.", ownName.c_str());
        IObject* answer = controller->DoUI(parent);
        hub->m_currentOperation = answer;
        CLogWriter::Log("%s::DoUI leave(0x%016llX).", ownName.c_str(), PointerBits(hub->m_currentOperation.Get()));
        if (!hub->m_currentOperation) {
            result = -8;
        } else if (bShowAnimation) {
            result = 0;
            if (!StartAddOperationAnimation()) result = doAddOperation();
        } else {
            result = doAddOperation();
        }
    }
    CLogWriter::Log("AddOperation leave.");
    return result;
}

int CUIPublic::doAddOperation() {
    CLogWriter::Log("CUIPublic::doAddOperation enter.");
    int result = -1;
    CUIPublic* hub = Instance();
    IOperationManager* manager = hub ? GetOperationManager() : nullptr;
    if (hub && manager) result = manager->AddPendingOperation(hub->m_currentOperation.Get(), true);
    CLogWriter::Log("CUIPublic::doAddOperation leave(%d).", result);
    return result;
}

int CUIPublic::AddNewDiskOperation(DevNotifyProc::CDevNotifyManager* monitor, QWidget* parent) {
    const QString name = QStringLiteral("CNewDiskOperatinController");
    if (IOperationController* controller = GetController(name))
        if (auto* newDisk = InterfaceCast<INewDiskOperController>(controller)) newDisk->SetDevNotifyManager(monitor);
    return AddOperation(name, parent, false, true);
}

bool CUIPublic::IsControllerApplicable(const std::string& name, IManagerItem* item) {
    IMainModule* registry = GetControllerRegistry();
    if (!registry || IsUnopenedDisk(item) || IsWithheldOnDynamicDisk(QString::fromStdString(name), item)) return false;
    std::map<std::string, IObject*> objects;
    registry->GetObjects(objects);
    const auto it = objects.find(name);
    if (it == objects.end() || !it->second) return false;
    IOperationController* controller = InterfaceCast<IOperationController>(it->second);
    return controller && controller->IsApplicable(item);
}

QStringList CUIPublic::GetHiddenMenuControllers(IManagerItem* item) {
    QStringList hidden;
    for (const char* name : kAlwaysHidden) hidden << QString::fromLatin1(name);
    if (item && IsLdmFlaggedVolume(item))
        for (const char* name : kHiddenOnDynamicVolumes) hidden << QString::fromLatin1(name);
    return hidden;
}

void CUIPublic::GetApplicableControllers(IManagerItem* item, QStringList& labels, QStringList& icons,
                                         QStringList& indexes) {
    IMainModule* registry = GetControllerRegistry();
    if (!registry) return;
    WalkApplicableControllers(registry, item, [&](const QString& name) {
        QString label;
        QString icon;
        int index = -1;
        GetControllerDisplayInfo(item, name, label, icon, index);
        if (icon.isEmpty()) return;
        icons << icon;
        if (label.isEmpty()) return;
        labels << label;
        if (index != -1) indexes << QString::number(index);
    });
}

void CUIPublic::GetFuncMenuEntries(IManagerItem* item, QHash<QString, FuncMenuEntry>& entries) {
    CBPIniParser* config = GetConfigIni();
    IMainModule* registry = GetControllerRegistry();
    if (!config || !registry) return;
    const QString group = (item && item->GetParent()) ? QStringLiteral("FuncMenuPart") : QStringLiteral("FuncMenuDisk");
    WalkApplicableControllers(registry, item, [&](const QString& name) {
        const QStringList fields = config->GetStringList(name, group);
        if (!fields.isEmpty()) entries.insert(name, ParseFuncMenuEntry(name, fields));
    });
}

FuncMenuEntry CUIPublic::ParseFuncMenuEntry(const QString& name, const QStringList& fields) {
    FuncMenuEntry entry;
    if (fields.size() != 5) return entry;
    entry.inMainMenu = fields[3].trimmed() == QStringLiteral("true");
    entry.withEllipsis = fields[4].trimmed() == QStringLiteral("true");
    entry.menuGroup = fields[0].trimmed().toInt();
    entry.subMenuGroup = fields[1].trimmed().toInt();
    entry.order = fields[2].trimmed().toInt();
    CopyToWideBuffer(name, entry.name, 100);
    return entry;
}

void CUIPublic::GetControllerDisplayInfo(IManagerItem* item, const QString& name, QString& label, QString& icon,
                                         int& index) {
    icon = GetControllerIconOrLabel(name, true);
    label = AdjustVolumeWording(item, GetControllerIconOrLabel(name, false), true);
    index = GetControllerIndex(name);
}

QString CUIPublic::AdjustVolumeWording(IManagerItem* item, const QString& text, bool toVolume) {
    if (!item || !item->GetParent() || !IsDynamicDisk(item)) return text;
    const QString partitionUpper = tr("Partition");
    const QString partitionLower = tr("partition");
    const QString volumeUpper = tr("Volume");
    const QString volumeLower = tr("volume");
    QString adjusted = text;
    if (toVolume) {
        adjusted.replace(partitionUpper, volumeUpper, Qt::CaseSensitive);
        adjusted.replace(partitionLower, volumeLower, Qt::CaseSensitive);
    } else {
        adjusted.replace(volumeUpper, partitionUpper, Qt::CaseSensitive);
        adjusted.replace(volumeLower, partitionLower, Qt::CaseSensitive);
    }
    return adjusted;
}

void CUIPublic::RegisterControllers(const QList<IObject*>& controllers) {
    IMainModule* registry = GetControllerRegistry();
    if (!registry) return;
    for (IObject* object : controllers)
        if (object) registry->RegisterObject(object);
}
