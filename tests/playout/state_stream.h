#pragma once
// StateStream: writes playlist-state files ("TPF0" component streams with a
// TPlaylistState root) for tests, item by item, with room for damage.
#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kelvoro::test {

struct SavedItem {
    std::optional<bool> played;
    std::optional<bool> scheduled;
    std::optional<int> cueIn, fadeIn, fadeOut, cueOut, mix;
    std::optional<double> level;  // written as a 10-byte extended value
};

class StateStream {
public:
    // className: the root's class as written in the file.
    explicit StateStream(const QByteArray& className = "TPlaylistState")
    {
        data_ = "TPF0";
        ShortString(className);
        ShortString("");  // object name
    }

    // Writes the collection "C" with the items.
    StateStream& Items(const std::vector<SavedItem>& items)
    {
        ShortString("C");
        data_.append(char(14));  // vaCollection
        for (const SavedItem& item : items) {
            data_.append(char(1));  // vaList
            if (item.played)
                Bool("Played", *item.played);
            if (item.scheduled)
                Bool("Scheduled", *item.scheduled);
            Int("CueIn", item.cueIn);
            Int("FadeIn", item.fadeIn);
            Int("FadeOut", item.fadeOut);
            Int("CueOut", item.cueOut);
            Int("Mix", item.mix);
            if (item.level) {
                ShortString("Level");
                data_.append(char(5));  // vaExtended
                data_.append(Extended(*item.level));
            }
            data_.append(char(0));
        }
        data_.append(char(0));
        return *this;
    }

    // Any property of the root, its value bytes given whole (tag included).
    StateStream& RawProperty(const QByteArray& name, const QByteArray& value)
    {
        ShortString(name);
        data_.append(value);
        return *this;
    }

    // Ends the properties and the (empty) list of child objects.
    QByteArray Finish() const { return data_ + QByteArray(2, '\0'); }

private:
    void ShortString(const QByteArray& s)
    {
        data_.append(char(s.size()));
        data_.append(s);
    }
    void Bool(const QByteArray& name, bool v)
    {
        ShortString(name);
        data_.append(char(v ? 9 : 8));
    }
    void Int(const QByteArray& name, std::optional<int> v)
    {
        if (!v)
            return;
        ShortString(name);
        data_.append(char(4));  // vaInt32
        const std::uint32_t u = std::uint32_t(*v);
        for (int i = 0; i < 4; ++i)
            data_.append(char((u >> (8 * i)) & 0xFF));
    }
    // An 80-bit extended float, little-endian.
    static QByteArray Extended(double v)
    {
        QByteArray b(10, '\0');
        if (v == 0)
            return b;
        int exp = 0;
        const double m = std::frexp(std::fabs(v), &exp);  // v = m · 2^exp, 0.5 <= m < 1
        const std::uint64_t mantissa = std::uint64_t(std::ldexp(m, 64));
        const int biased = exp - 1 + 16383;
        for (int i = 0; i < 8; ++i)
            b[i] = char((mantissa >> (8 * i)) & 0xFF);
        const int se = biased | (v < 0 ? 0x8000 : 0);
        b[8] = char(se & 0xFF);
        b[9] = char((se >> 8) & 0xFF);
        return b;
    }

    QByteArray data_;
};

} // namespace kelvoro::test
