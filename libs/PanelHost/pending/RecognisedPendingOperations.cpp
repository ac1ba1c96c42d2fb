#include "RecognisedPendingOperations.h"

#include "DiskWriter.h"
#include "LogWriter.h"

namespace panelhost {

int CRecognisedPendingOperation::Execute(MomProgressCallback, void*) {
    CLogWriter::Log("PanelHost: %s cannot be carried out by this build",
                    static_cast<IPendingOperation*>(this)->GetClassName());
    return kFailNotSupported;
}

IPendingOperation* CRecognisedPendingOperation::MergeWith(IPendingOperation*, IPendingOperation* next) {
    if (!next || !IsPendingOperationOfClass(next, static_cast<IPendingOperation*>(this)->GetClassName()) ||
        !WorksOnMyPartition(next))
        return nullptr;
    CRecognisedPendingOperation* merged = MakeMerged(next->GetTargetModel(), next->GetAffectedItem());
    if (merged && m_hasRecords) {
        // The first record is handed on when redone, the second when undone: the merged
        // operation redoes like the later one and undoes like the earlier one.
        auto* later = static_cast<CRecognisedPendingOperation*>(next);
        merged->m_records[0] = later->m_hasRecords ? later->m_records[0] : m_records[0];
        merged->m_records[1] = m_records[1];
        merged->m_hasRecords = true;
    }
    return merged;
}

const LdmVolumeRecord* CRecognisedPendingOperation::GetSavedRecord(int index) {
    if (!m_hasRecords || index < 0 || index > 1) return nullptr;
    return &m_records[index];
}

}  // namespace panelhost
