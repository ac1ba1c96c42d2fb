// The in-memory dynamic-disk manager: the volumes the LDM databases of the disk table's disks
// hold (read again when the disks change), those tests declare, and dummy volumes opened from
// records. It serialises its own work; volumes handed out carry a reference.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CLdmVolume.h"

namespace ldm {

class CLdmManager : public ILdmManager {
public:
    using Interfaces = MomInterfaces<ILdmManager>;
    static const char* MomClassName() { return "CLdmManager"; }

    int FindVolume(IManagerItem* item, ILdmVolume** volume) override;
    int FindVolumeByPosition(int diskNumber, int64_t byteOffset, ILdmVolume** volume) override;
    int RedoOperation(const void* record, ILdmVolume** volume) override;
    void SetUiThreadId(unsigned long threadId) override;
    void RemoveAllDummyVolume() override;
    void Stop() override;
    int GetVolumeNumber(IManagerItem* item, int* number) override;
    void RemoveVolume(ILdmVolume* volume) override;
    int OpenVolume(const void* record, ILdmVolume** volume) override;
    int DeclareVolume(const void* record) override;
    void Clear() override;

    // Reads the databases' volumes again when the disks folder or the disks' images changed
    // since the last read (volumes declared or opened since are dropped).
    void RefreshFromDisks();
    unsigned long UiThreadId() const { return m_uiThread; }
    bool Stopped() const { return m_stopped; }

private:
    using VolumePtr = CMomPtr<ILdmVolume>;
    static CLdmVolume* Of(const VolumePtr& p) { return static_cast<CLdmVolume*>(p.Get()); }
    CLdmVolume* FindById(const uint8_t* id);
    CLdmVolume* FindAt(int diskNumber, int64_t offset);
    static int HandOut(CLdmVolume* found, ILdmVolume** volume);

    std::recursive_mutex m_mutex;
    std::vector<VolumePtr> m_volumes;
    std::string m_disksKey;
    bool m_disksRead = false;
    unsigned long m_uiThread = 0;
    bool m_stopped = false;
};

}  // namespace ldm
