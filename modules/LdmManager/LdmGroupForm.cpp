// The form of a group's records (see LdmGroupForm.h).
#include "LdmGroupForm.h"

namespace ldm {

GroupForm FormOfGroup(const LdmMetadata& disk) {
    GroupForm form;
    const uint16_t minor = disk.privhead.size() > 0x0F ? uint16_t(disk.privhead[0x0E] << 8 | disk.privhead[0x0F]) : 12;
    const bool older = minor < 12;
    form.partitionFlags = older ? 0x00 : 0x40;
    form.volumeKeepsPrevious = older;
    form.diskFollowsPartitions = older;
    // What the records show wins over the version: any volume keeping a previous transaction.
    bool partitionSeen = false, volumeSeen = false;
    for (const VblkRecord& r : disk.records) {
        if (r.type == 3 && !partitionSeen) {
            form.partitionFlags = r.flags & ~0x08;
            partitionSeen = true;
        }
        if (r.type == 1) {
            if (!volumeSeen) form.volumeKeepsPrevious = false;
            form.volumeKeepsPrevious |= r.afterCommit != 0;
            volumeSeen = true;
        }
    }
    return form;
}

}  // namespace ldm
