// The EXT2/3/4 label: the superblock's volume name, written by libext2fs (superblock and its
// backups, with their checksums, as e2label does) through the range device.
#include <QByteArray>

#include <cstring>

#include "LogWriter.h"
#include "writer/InPlaceErrors.h"
#include "writer/device/CExt2RangeName.h"
#include "writer/label/LabelWriter.h"

namespace inplace {

int WriteExtLabel(IRangeDevice& device, const QString& label) {
    const QByteArray name = label.toUtf8();
    if (name.size() > EXT2_LABEL_LEN) return failure::kFailLabel;
    CExt2RangeName path(&device);
    ext2_filsys fs = nullptr;
    errcode_t error = ext2fs_open2(path.Name(), nullptr, EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0, RangeIoManager(), &fs);
    if (error) {
        CLogWriter::Log("In place: the ext file system cannot be opened (%ld)", long(error));
        return failure::kFailLabel;
    }
    std::memset(fs->super->s_volume_name, 0, sizeof fs->super->s_volume_name);
    std::memcpy(fs->super->s_volume_name, name.constData(), size_t(name.size()));
    ext2fs_mark_super_dirty(fs);
    fs->flags |= EXT2_FLAG_SUPER_ONLY;  // the superblocks alone, not the group descriptors
    error = ext2fs_close_free(&fs);
    if (error) {
        CLogWriter::Log("In place: the ext superblock could not be written (%ld)", long(error));
        return failure::kFailLabel;
    }
    return 0;
}

}  // namespace inplace
