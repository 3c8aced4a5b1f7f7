#pragma once
// TByteReader: reads a byte array front to back (bytes, little-endian
// numbers, runs of bytes), every length checked against what is left. A read
// past the end raises TByteReader::EOutOfData with the offset it was at.
// The readers of binary files (component streams, playlist state) share it.
#include <QByteArray>

#include <cstdint>

namespace kelvoro {

class TByteReader {
public:
    struct EOutOfData {
        qint64 pos;
    };

    explicit TByteReader(const QByteArray& data, qint64 pos = 0) : FData(data), FPos(pos) {}

    qint64 Pos() const { return FPos; }
    void Need(qint64 n) const
    {
        if (n < 0 || n > FData.size() - FPos)
            throw EOutOfData{FPos};
    }
    quint8 Byte()
    {
        Need(1);
        return quint8(FData.at(FPos++));
    }
    quint8 PeekByte() const
    {
        Need(1);
        return quint8(FData.at(FPos));
    }
    // An unsigned little-endian number of 1 to 8 bytes.
    std::uint64_t Unsigned(int bytes)
    {
        Need(bytes);
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | quint8(FData.at(FPos + i));
        FPos += bytes;
        return v;
    }
    QByteArray Bytes(qint64 n)
    {
        Need(n);
        const QByteArray r = FData.mid(FPos, n);
        FPos += n;
        return r;
    }
    void Skip(qint64 n)
    {
        Need(n);
        FPos += n;
    }

private:
    const QByteArray& FData;
    qint64 FPos;
};

} // namespace kelvoro
