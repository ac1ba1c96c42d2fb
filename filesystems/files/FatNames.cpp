#include "FatNames.h"

#include <cstring>

namespace copyfiles {

namespace {

bool ShortChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    return c < 0x80 && std::strchr("!#$%&'()-@^_`{}~", char(c)) && c != 0;
}

// The part as it stands in a short name but for case: at most `most` characters short names
// hold; *lower and *upper say which cases its letters have.
bool Fits(const QString& part, int most, bool* lower, bool* upper) {
    if (part.size() > most) return false;
    *lower = *upper = false;
    for (const QChar c : part) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') {
            *lower = true;
        } else if (u >= u'A' && u <= u'Z') {
            *upper = true;
        } else if (!ShortChar(u)) {
            return false;
        }
    }
    return true;
}

// The part made fit for a short name: upper case, spaces and dots dropped, anything else not
// allowed there as '_'.
QByteArray Squeezed(const QString& part) {
    QByteArray out;
    for (const QChar c : part.toUpper()) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'.') continue;
        out += ShortChar(u) ? char(u) : '_';
    }
    return out;
}

void Place(const QByteArray& base, const QByteArray& ext, ShortName* name) {
    name->fill(' ');
    std::memcpy(name->data(), base.constData(), size_t(std::min(8, int(base.size()))));
    std::memcpy(name->data() + 8, ext.constData(), size_t(std::min(3, int(ext.size()))));
}

}  // namespace

QString FatNameProblem(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("the name \"%1\" cannot be a FAT name").arg(name);
    if (name.size() > 255) return QStringLiteral("the name \"%1\" is longer than FAT's 255 characters").arg(name);
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("\"*/:<>?\\|").contains(c))
            return QStringLiteral("the name \"%1\" holds a character FAT does not allow").arg(name);
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("the name \"%1\" ends with a dot or a space, which FAT drops").arg(name);
    return QString();
}

bool PlainShortName(const QString& name, ShortName* shortName, uint8_t* caseFlags, bool* mixedCase) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name, ext = dot > 0 ? name.mid(dot + 1) : QString();
    bool baseLower = false, baseUpper = false, extLower = false, extUpper = false;
    if (dot == 0 || base.isEmpty() || base.contains(QLatin1Char('.')) || (dot > 0 && ext.isEmpty()) ||
        !Fits(base, 8, &baseLower, &baseUpper) || !Fits(ext, 3, &extLower, &extUpper))
        return false;
    Place(base.toUpper().toLatin1(), ext.toUpper().toLatin1(), shortName);
    if (caseFlags) *caseFlags = uint8_t((baseLower ? 0x08 : 0) | (extLower ? 0x10 : 0));
    if (mixedCase) *mixedCase = (baseLower && baseUpper) || (extLower && extUpper);
    return true;
}

bool MakeFatName(const QString& name, const std::function<bool(const ShortName&)>& taken, FatName* made) {
    *made = FatName();
    // A name that fits 8.3 keeps it as its short name, upper case; the flags show each part in
    // lower case where it is, and a part of both cases needs the long name as well.
    uint8_t flags = 0;
    bool mixed = false;
    if (PlainShortName(name, &made->shortName, &flags, &mixed) && !taken(made->shortName)) {
        made->needsLong = mixed;
        made->caseFlags = mixed ? 0 : flags;
        return true;
    }
    made->needsLong = true;
    // The alias: the name without its leading dots, split at its last dot.
    QString plain = name;
    while (plain.startsWith(QLatin1Char('.'))) plain.remove(0, 1);
    const int last = plain.lastIndexOf(QLatin1Char('.'));
    QByteArray stem = Squeezed(last >= 0 ? plain.left(last) : plain);
    const QByteArray tail = last >= 0 ? Squeezed(plain.mid(last + 1)).left(3) : QByteArray();
    if (stem.isEmpty()) stem = "_";
    for (int n = 1; n < 1000000; ++n) {
        const QByteArray number = '~' + QByteArray::number(n);
        Place(stem.left(8 - number.size()) + number, tail, &made->shortName);
        if (!taken(made->shortName)) return true;
    }
    return false;
}

uint8_t ShortNameSum(const uint8_t* shortName) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

void AppendLongEntries(const QString& name, uint8_t sum, std::vector<uint8_t>* out) {
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const int units = name.size(), count = (units + 12) / 13;
    for (int seq = count; seq >= 1; --seq) {
        uint8_t entry[32] = {};
        entry[0] = uint8_t(seq | (seq == count ? 0x40 : 0));
        entry[11] = 0x0F;
        entry[13] = sum;
        for (int i = 0; i < 13; ++i) {
            const int k = (seq - 1) * 13 + i;
            const uint16_t unit = k < units ? name.at(k).unicode() : k == units ? 0 : 0xFFFF;
            entry[kOffsets[i]] = uint8_t(unit);
            entry[kOffsets[i] + 1] = uint8_t(unit >> 8);
        }
        out->insert(out->end(), entry, entry + 32);
    }
}

int EntriesFor(const QString& name) { return 1 + (name.size() + 12) / 13; }

}  // namespace copyfiles
