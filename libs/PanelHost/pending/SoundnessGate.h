// SoundnessGate: the check every operation that changes or copies a file system makes, before
// it writes anything and after it changed the file system, on the file system where it lies in
// its disk (inplace::CheckSoundness). Before: a file system that is not sound is refused with
// the checker's finding in words that point to Check File System. After: the caller puts its
// change back when the result is not sound. Any thread (the queue's worker).
#pragma once

#include <QString>

#include <cstdint>

namespace panelhost {

struct FileSystemAt {
    int diskNumber = -1;
    uint64_t offset = 0;  // bytes
    uint64_t length = 0;  // bytes
    int fileSystem = 0;   // devmodel::FileSystemCode
};

// 0 when the file system is sound or of a kind no checker takes; otherwise kFailUnsound, with
// the reason noted for the result window (CPartitionWrite::Fail).
int RefuseUnsound(const FileSystemAt& at);

// The checker's finding about the result, empty when it is sound (or not checkable).
QString UnsoundResult(const FileSystemAt& at);
// The words for a result that was put back, and: notes them and answers kFailUnsoundResult.
QString PutBackText(const FileSystemAt& at, const QString& finding);
int PutBackUnsound(const FileSystemAt& at, const QString& finding);

}  // namespace panelhost
