// The two entry routines of the disk-style conversion: check the preconditions, run one
// converter on the caller's thread and return its status.
#include <cstring>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "DiskStyleConversion.h"
#include "LogWriter.h"
#include "platform/WinHost.h"

using namespace convert_detail;

namespace {

// Windows 6 or later, or 5.x above 5.1 with a service pack.
bool ReadSupportedVersion(bool& supported) {
    OSVERSIONINFOEXA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    supported = version.dwMajorVersion >= 6 ||
                (version.dwMajorVersion == 5 && version.dwMinorVersion > 1 && version.szCSDVersion[0] != 0);
    return true;
}

thread_local std::string t_refusal;

DWORD RunConversion(IManagerItem* disk, IManagerItem* sourceDisk, bool withSource) {
    t_refusal.clear();
    if (!disk || (withSource && !sourceDisk)) return CONVERT_ERR_PRECONDITION;
    bool supported = false;
    if (!ReadSupportedVersion(supported)) return CONVERT_ERR_PRECONDITION;
    if (!Facet<IDeviceEntry>(disk)) return CONVERT_ERR_PRECONDITION;
    const std::string path = DevicePathOf(disk);
    ScopedHandle device(OpenDevice(path.c_str()));
    if (!device.Valid() || !supported) return CONVERT_ERR_PRECONDITION;

    // A table the device model cannot trust (overlapping entries, entries beyond the disk)
    // is never replaced: what it describes is not known.
    auto* entry = Facet<IDiskEntry>(disk);
    if (entry && entry->IsUnsupported()) {
        t_refusal = "the partition table of disk " + std::to_string(entry->GetDiskNumber()) +
                    " is damaged (its partitions overlap or lie beyond the disk)";
        CMbrGptConverter::LogConvertError("file: %s, line: %d, error = 0x%llx, lasterror = 0x%x \n", __FILE__, __LINE__,
                                          CONVERT_ERR_PARTITIONS, GetLastError());
        CLogWriter::Log("Conversion refused (0x%X): %s", static_cast<unsigned>(CONVERT_ERR_PARTITIONS),
                        t_refusal.c_str());
        return CONVERT_ERR_PARTITIONS;
    }
    auto* type = Facet<IDiskDeviceType>(disk);
    const int style = type ? type->GetDiskType() : 0;
    if (style != devmodel::kDiskGpt && style != devmodel::kDiskMbr)
        return CONVERT_OK;  // dynamic, uninitialised and other disks are not converted

    CMbrGptConverter converter;
    const int attached = withSource ? converter.AttachWithSource(disk, sourceDisk) : converter.Attach(disk);
    if (!attached) return CONVERT_ERR_PRECONDITION;  // a disk that could not be read is never converted
    const DWORD result = style == devmodel::kDiskGpt ? converter.ConvertGptToMbr() : converter.ConvertMbrToGpt();
    t_refusal = converter.GetRefusalText();
    return result;
}

}  // namespace

DWORD ConvertDiskStyle(IManagerItem* disk) { return RunConversion(disk, nullptr, false); }

DWORD ConvertDiskStyleWithSource(IManagerItem* disk, IManagerItem* sourceDisk) {
    return RunConversion(disk, sourceDisk, true);
}

DWORD PlanDiskStyleConversion(IManagerItem* disk, DiskStylePlan* plan) {
    t_refusal.clear();
    if (!disk || !plan) return CONVERT_ERR_PRECONDITION;
    *plan = DiskStylePlan();
    auto* entry = Facet<IDiskEntry>(disk);
    if (entry && entry->IsUnsupported()) {
        t_refusal = "the partition table of disk " + std::to_string(entry->GetDiskNumber()) +
                    " is damaged (its partitions overlap or lie beyond the disk)";
        return CONVERT_ERR_PARTITIONS;
    }
    auto* type = Facet<IDiskDeviceType>(disk);
    const int style = type ? type->GetDiskType() : 0;
    if (style != devmodel::kDiskGpt && style != devmodel::kDiskMbr) return CONVERT_ERR_PRECONDITION;
    CMbrGptConverter converter;
    if (!converter.Attach(disk)) return CONVERT_ERR_PRECONDITION;
    const DWORD result = converter.PlanConversion(*plan);
    t_refusal = converter.GetRefusalText();
    return result;
}

std::string GetLastConversionRefusalText() { return t_refusal; }
