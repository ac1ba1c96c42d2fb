// WriteAnimatedGif: a cube palette, LZW-coded frames and the looping extension.
#include "GifWriter.h"

#include <QFile>

#include <cstdint>
#include <vector>

namespace {

// Palette index 0 is kept for transparent pixels, which is why the colour cube starts at index 1.
constexpr int kTransparent = 0;

// Appends variable-width codes, least significant bit first, in sub-blocks of 255 bytes.
class CodeWriter {
public:
    // Fewer than 8 bits are pending on entry, so a code of up to 12 bits fits easily into the
    // 32-bit accumulator. Put(256, 9) on an empty writer emits the byte 0 and keeps one bit, a 1,
    // for the next call.
    void Put(uint32_t code, int size) {
        m_acc |= code << m_bits;
        m_bits += size;
        while (m_bits >= 8) {
            m_bytes.push_back(char(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray Blocks() {
        // The last bits are padded with zeros to a full byte. The pending count is not reset, so
        // call this once, after the last Put.
        if (m_bits > 0) m_bytes.push_back(char(m_acc & 0xFF));
        QByteArray out;
        for (int i = 0; i < m_bytes.size(); i += 255) {
            // Each block starts with its length and a zero length ends the data: 300 bytes become
            // blocks of 255 and 45, then 0.
            const int n = qMin(255, m_bytes.size() - i);
            out.append(char(n));
            out.append(m_bytes.mid(i, n));
        }
        out.append(char(0));
        return out;
    }

private:
    QByteArray m_bytes;
    uint32_t m_acc = 0;
    int m_bits = 0;
};

// LZW with a minimum code size of 8: a clear code first, the table reset when full.
QByteArray Lzw(const std::vector<uint8_t>& pixels) {
    const int minCodeSize = 8;
    const uint32_t clearCode = 1u << minCodeSize;
    std::vector<uint16_t> next(4096 * 256, 0);  // next[code * 256 + byte] = child code, 0 none
    CodeWriter writer;
    int codeSize = minCodeSize + 1;
    // 256 is the clear code and 257 the end code, so the first new string gets 258. No child is
    // ever 0, which leaves 0 free to mean "none".
    uint32_t maxCode = clearCode + 1;
    writer.Put(clearCode, codeSize);
    int32_t current = -1;
    for (uint8_t value : pixels) {
        if (current < 0) {
            current = value;
            continue;
        }
        const uint16_t child = next[size_t(current) * 256 + value];
        if (child) {
            current = child;
            continue;
        }
        writer.Put(uint32_t(current), codeSize);
        next[size_t(current) * 256 + value] = uint16_t(++maxCode);
        // The decoder adds each entry one code later than this side, so the width grows from 9 to
        // 10 bits when 512 is assigned, not at 511.
        if (maxCode >= (1u << codeSize)) ++codeSize;
        // Codes are limited to 12 bits. The clear code still goes out at the current width, and
        // then table, width and counter return to their starting state together.
        if (maxCode == 4095) {
            writer.Put(clearCode, codeSize);
            std::fill(next.begin(), next.end(), 0);
            codeSize = minCodeSize + 1;
            maxCode = clearCode + 1;
        }
        // The pixel that ended the match begins the next string, even after a reset.
        current = value;
    }
    if (current >= 0) writer.Put(uint32_t(current), codeSize);
    writer.Put(clearCode, codeSize);
    writer.Put(clearCode + 1, minCodeSize + 1);
    return writer.Blocks();
}

// Rounds 0..255 to the nearest of six levels: 127 gives 762 / 255 = 2, and 128 gives 767 / 255 =
// 3.
int CubeLevel(int channel) { return (channel * 5 + 127) / 255; }

std::vector<uint8_t> Index(const QImage& frame) {
    const QImage image = frame.convertToFormat(QImage::Format_ARGB32);
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int a = qAlpha(p);
            if (a < 32) {
                pixels.push_back(kTransparent);
                continue;
            }
            // GIF pixels are either opaque or transparent, so partial alpha is blended onto white:
            // black at alpha 128 becomes 127.
            auto blend = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
            const int r = CubeLevel(blend(qRed(p))), g = CubeLevel(blend(qGreen(p))), b = CubeLevel(blend(qBlue(p)));
            // Indices run from 1 to 216; pure red is 1 + 5 * 36 = 181. The palette loop in
            // WriteAnimatedGif must stay the exact inverse.
            pixels.push_back(uint8_t(1 + r * 36 + g * 6 + b));
        }
    }
    return pixels;
}

void Le16(QByteArray& out, int value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

}  // namespace

bool WriteAnimatedGif(const QString& path, const QVector<QImage>& frames, int delayCentiseconds) {
    if (frames.isEmpty()) return false;
    const int w = frames.first().width();
    const int h = frames.first().height();
    QByteArray out("GIF89a");
    Le16(out, w);
    Le16(out, h);
    out.append(char(0xF7));  // global table of 256 entries, 8 bits per colour
    out.append(char(kTransparent));
    out.append(char(0));
    for (int i = 0; i < 256; ++i) {
        int r = 255, g = 255, b = 255;
        // Undoes the index formula: 181 gives c = 180 and so the colour 255, 0, 0. Index 0 and
        // those above 216 stay white.
        if (i >= 1 && i <= 216) {
            const int c = i - 1;
            r = (c / 36) * 51;
            g = ((c / 6) % 6) * 51;
            b = (c % 6) * 51;
        }
        out.append(char(r));
        out.append(char(g));
        out.append(char(b));
    }
    // The length is given because the text contains zero bytes, at which a plain append would
    // stop.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    for (const QImage& frame : frames) {
        // The file is opened only after all frames are coded, so a frame of another size leaves an
        // existing file untouched.
        if (frame.size() != QSize(w, h)) return false;
        out.append("\x21\xF9\x04", 3);
        // Without restoring the background, earlier frames would show through the transparent
        // pixels of later ones.
        out.append(char(0x09));  // restore to background, transparency on
        Le16(out, delayCentiseconds);
        out.append(char(kTransparent));
        out.append(char(0));
        out.append(char(0x2C));
        Le16(out, 0);
        Le16(out, 0);
        Le16(out, w);
        Le16(out, h);
        out.append(char(0));
        // The minimum code size, which must agree with minCodeSize in Lzw.
        out.append(char(8));
        out.append(Lzw(Index(frame)));
    }
    out.append(char(0x3B));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(out) == out.size();
}
