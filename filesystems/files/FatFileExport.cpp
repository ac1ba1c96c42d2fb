#include "FatFileExport.h"

#include "writer/range/CRangeAccess.h"
#include "writer/tools/CToolRunner.h"

namespace copyfiles {

bool ExportFatFiles(const inplace::CRangeAccess& partition, const QString& folder, QString* why, const QString& from) {
    inplace::CToolRunner mcopy(QStringLiteral("mcopy"));
    // -s: folders too; -p, -m: attributes and times; -n: no questions; -Q: stop at the first
    // file that fails. The names are UTF-8 only under a UTF-8 locale.
    mcopy.Arg(QStringLiteral("-s"))
        .Arg(QStringLiteral("-p"))
        .Arg(QStringLiteral("-m"))
        .Arg(QStringLiteral("-n"))
        .Arg(QStringLiteral("-Q"))
        .Arg(QStringLiteral("-i"))
        .Arg(partition.MtoolsPath())
        .Arg(from.isEmpty() ? QStringLiteral("::") : QStringLiteral("::/") + from)
        .Arg(folder)
        .Inherit(partition.Fd())
        .Env(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"))
        .Env(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"))
        .TimeLimit(6 * 3600 * 1000);
    if (mcopy.Run()) return true;
    if (why) *why = mcopy.Started() ? mcopy.Output().trimmed() : QStringLiteral("mcopy is not installed");
    return false;
}

}  // namespace copyfiles
