/*
 * Builds the message for a run's end from its result and the phase the job had reached. A result
 * that names its own cause decides the words; otherwise the phase does. A sentence on what becomes
 * of the target and the copy is then added.
 */
#include "CopyFailureText.h"

#include <QCoreApplication>

namespace copyengine {

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("CopyFailure", text); }

QString WhatFailed(CCopyJobRunner::Result result, CopyJob::Phase step) {
    switch (result) {
    case CCopyJobRunner::kReadFailed:
        return Tr("A source disk or a copy could not be read.");
    case CCopyJobRunner::kDiskChanged:
        return Tr("The target disk's partition table is no longer the one the copy was planned on.");
    case CCopyJobRunner::kRecordFailed:
        return Tr("The copy's record beside the target disk could not be written.");
    case CCopyJobRunner::kBootRepairFailed:
        return Tr("The moved system's boot files could not be repaired.");
    case CCopyJobRunner::kCopyUnsound:
        return Tr("A copied file system is not sound.");
    default:
        break;
    }
    // The phase is the last step completed, so the text names the one after it: at kCleared the
    // table is already cleared, and it was the copying that failed.
    switch (step) {
    case CopyJob::kPlanned:
        return Tr("The target disk's old partition table could not be cleared.");
    case CopyJob::kCleared:
        return Tr("A partition could not be copied onto the target disk.");
    case CopyJob::kCopied:
        return Tr("The target disk's new partition table could not be written.");
    case CopyJob::kPublished:
        return Tr("The new volumes could not be set up.");
    default:
        return Tr("The target disk could not be written.");
    }
}
}  // namespace

QString CopyFailureText(CCopyJobRunner::Result result, CopyJob::Phase step) {
    if (result == CCopyJobRunner::kOk) return QString();
    // Handled before WhatFailed, which has no case for a stop and would describe it as a failed
    // step.
    if (result == CCopyJobRunner::kStopped) return Tr("The copy was stopped; it can be finished at the next start.");
    return WhatFailed(result, step) + QLatin1Char(' ') +
           Tr("The target disk is left as the copy left it; the copy is not offered again at the next start.");
}

}  // namespace copyengine
