// The file copies' hash: pieces handed to its worker thread and pieces hashed at once give the
// digest of the bytes in the order they came, for several files at a time.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <xxhash.h>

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

// XXH3-128 of the whole in one call, in its canonical (big-endian) form.
QByteArray Xxh3Hex(const QByteArray& bytes) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.constData(), size_t(bytes.size())));
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), 16).toHex();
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
    const QByteArray head = bytes.left(300 * int(kKiB));
    for (const auto& c : cases) {
        copyfiles::CFileHash hash;
        EXPECT_EQ(InPieces(hash, bytes, c.sizes), Sha256Hex(bytes)) << c.what;
        // Hex starts the object over.
        EXPECT_EQ(InPieces(hash, head, c.sizes), Sha256Hex(head)) << c.what;
        copyfiles::CFileHash fast(copyfiles::FileDigest::kXxh3);
        EXPECT_EQ(InPieces(fast, bytes, c.sizes), Xxh3Hex(bytes)) << c.what;
        EXPECT_EQ(InPieces(fast, head, c.sizes), Xxh3Hex(head)) << c.what;
    }
    copyfiles::CFileHash empty, emptyFast(copyfiles::FileDigest::kXxh3);
    EXPECT_EQ(empty.Hex(), Sha256Hex(QByteArray()));
    EXPECT_EQ(emptyFast.Hex(), "99aa06d3014798d86001c324468d497f");
    // One changed byte changes the fast hash too.
    QByteArray changed = bytes;
    changed[int(17 * kMiB)] = char(changed[int(17 * kMiB)] ^ 1);
    copyfiles::CFileHash fast(copyfiles::FileDigest::kXxh3);
    EXPECT_NE(InPieces(fast, changed, {kMiB}), Xxh3Hex(bytes));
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
