// The recovery wizard's write as a program of its own, for the kill tests: searches disk 0 of
// the disks folder given, keeps every partition found that does not overlap one kept before it,
// and writes the table that holds them. Exit 0 when the table was written.
#include <QCoreApplication>

#include <cstdio>

#include "../../libs/RecoverUi/src/LostPartitionScan.h"
#include "../../libs/RecoverUi/src/RecoveryPlan.h"
#include "../../libs/RecoverUi/src/RecoveryWrite.h"
#include "platform/DiskTable.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    platform::SetDisksFolder(argv[1]);
    platform::ReloadDiskTable();
    RecoveryDisk disk;
    QString why;
    if (!ExamineDisk(0, &disk, &why)) return std::fprintf(stderr, "%s\n", qPrintable(why)), 1;
    QVector<bool> kept(disk.rows.size(), false);
    for (int i = 0; i < disk.rows.size(); ++i) kept[i] = WhyNotKept(disk, kept, i).isEmpty();
    platform::DiskLayout planned;
    why = PlanRecoveredTable(disk, kept, &planned);
    if (why.isEmpty()) why = WriteRecoveredTable(disk, planned);
    if (!why.isEmpty()) return std::fprintf(stderr, "%s\n", qPrintable(why)), 1;
    return 0;
}
