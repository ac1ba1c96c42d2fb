// CExt2RangeName: lets libext2fs open a file system through an IRangeDevice. While the object
// lives, its Name opened with the manager RangeIoManager() reaches the device: libext2fs reads and
// writes the partition where it lies (block numbers become offsets inside the range), and on a
// CProtectedRange its writes are staged and reach the disk through the write record when
// libext2fs flushes or closes.
//   CExt2RangeName name(&device);
//   ext2_filsys fs;
//   ext2fs_open2(name.Name(), nullptr, EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0, RangeIoManager(), &fs);
// The device must outlive every channel opened on the name. Names are unique in the process;
// any thread (each file system used by one thread at a time).
#pragma once

#include <ext2fs/ext2fs.h>

#include <string>

#include "writer/device/IRangeDevice.h"

namespace inplace {

DW_INPLACE_EXPORT io_manager RangeIoManager();

class DW_INPLACE_EXPORT CExt2RangeName {
public:
    explicit CExt2RangeName(IRangeDevice* device);
    ~CExt2RangeName();
    CExt2RangeName(const CExt2RangeName&) = delete;
    CExt2RangeName& operator=(const CExt2RangeName&) = delete;
    const char* Name() const { return m_name.c_str(); }

private:
    std::string m_name;
};

}  // namespace inplace
