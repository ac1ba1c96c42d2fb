// One conversion of disk 0 of a disks folder, as its own process, so that a test can end it
// at any write (the write-kill shim) and look at what is left: convert_crash_child
// <disks folder> [<words file>]. Prints the conversion's result code, and writes it to the words
// file with the engine's words of a failure on the next line; exit status 0 when it could run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "DiskStyleConversion.h"
#include "Module.h"
#include "platform/DiskTable.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    platform::SetDisksFolder(argv[1]);
    const char* dist = std::getenv("DW_DIST");
    MomSetModuleFolder(std::string(dist ? dist : "") + "/bin");
    SetConversionWaits(ConversionWaits::None());

    IObject* object = GetModuleInterface("DeviceManager");
    auto* module = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
    if (!module || module->Initialize() < 0) return 3;
    IManager* model = module->OnlyCreateDeviceManager(0);
    if (!model) return 4;
    module->SetDeviceManager(model);
    IIterator* disks = model->GetDisks();
    IManagerItem* disk = nullptr;
    disks->AddRef();
    while (IObject* item = disks->Next()) {
        auto* entry = InterfaceCast<IDiskEntry>(item);
        if (entry && entry->GetDiskNumber() == 0) disk = InterfaceCast<IManagerItem>(item);
    }
    disks->Release();
    if (!disk) return 5;
    const uint32_t code = ConvertDiskStyle(disk);
    std::printf("%u\n", static_cast<unsigned>(code));
    if (argc == 3) std::ofstream(argv[2]) << code << '\n' << GetLastConversionRefusalText() << '\n';
    return 0;
}
