// The file copies' hash: pieces handed to its worker thread and pieces hashed at once give the
// digest of the bytes in the order they came, for several files at a time.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <random>
#include <vector>

#include "FileHash.h"

namespace {

QByteArray Bytes(size_t size, unsigned seed) {
    QByteArray bytes(int(size), Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char& byte : bytes) byte = char(random());
    return bytes;
}

QByteArray Sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Hashes `bytes` in pieces of the sizes given, in turn (the last size repeats).
QByteArray InPieces(copyfiles::CFileHash& hash, const QByteArray& bytes, const std::vector<size_t>& sizes) {
    size_t at = 0, turn = 0;
    while (at < size_t(bytes.size())) {
        const size_t size = std::min(sizes[std::min(turn++, sizes.size() - 1)], size_t(bytes.size()) - at);
        hash.Add(bytes.constData() + at, size);
        at += size;
    }
    return hash.Hex();
}

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

TEST(FileHash, PiecesOfEverySizeGiveTheDigestOfTheWhole) {
    const QByteArray bytes = Bytes(21 * kMiB + 123, 1);
    const struct {
        const char* what;
        std::vector<size_t> sizes;
    } cases[] = {
        {"small pieces, hashed at once", {4 * kKiB}},
        {"1 MiB pieces, handed over", {kMiB}},
        {"small after large, each waiting for the ones before", {kMiB, 100, 3 * kMiB, 7, 255 * kKiB, 256 * kKiB}},
        {"pieces larger than what may wait", {12 * kMiB}},
        {"the whole at once", {size_t(bytes.size())}},
    };
    for (const auto& c : cases) {
        copyfiles::CFileHash hash;
        EXPECT_EQ(InPieces(hash, bytes, c.sizes), Sha256Hex(bytes)) << c.what;
        // Hex starts the object over.
        EXPECT_EQ(InPieces(hash, bytes.left(300 * int(kKiB)), c.sizes), Sha256Hex(bytes.left(300 * int(kKiB))))
            << c.what;
    }
    copyfiles::CFileHash empty;
    EXPECT_EQ(empty.Hex(), Sha256Hex(QByteArray()));
}

TEST(FileHash, FilesHashedSideBySideKeepTheirOwnBytes) {
    const QByteArray first = Bytes(9 * kMiB, 2), second = Bytes(9 * kMiB, 3);
    copyfiles::CFileHash a, b;
    for (size_t at = 0; at < size_t(first.size()); at += kMiB) {
        a.Add(first.constData() + at, kMiB);
        b.Add(second.constData() + at, kMiB);
    }
    EXPECT_EQ(a.Hex(), Sha256Hex(first));
    EXPECT_EQ(b.Hex(), Sha256Hex(second));
    // One going away with pieces still waiting takes nothing of another's.
    {
        copyfiles::CFileHash dropped;
        for (int i = 0; i < 6; ++i) dropped.Add(first.constData(), kMiB);
        a.Add(second.constData(), kMiB);
    }
    EXPECT_EQ(a.Hex(), Sha256Hex(second.left(int(kMiB))));
}

}  // namespace
