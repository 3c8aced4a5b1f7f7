/*
 * Maps a font's fields to the keys of its object text and converts between point size and pixel
 * height. Height is the only size that is held: Size is computed from it at a fixed 96 pixels per
 * inch, and setting Size overwrites it. Scaling for another display changes Height directly,
 * through the same rounding helper.
 */
#include "core/settings/shared/settings_font.h"

#include "core/settings/shared/key_table.h"

#include <cmath>

namespace kelvoro {

const TPropertyTable& SettingsFont::KeyTable()
{
    using T = SettingsFont;
    // Built on the first call and shared by every font afterwards. Names and NotStored qualify the
    // key added just before them, so they must stay next to it.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Integer(QStringLiteral("Charset"), &T::Charset)
            .Names(CharsetIdentMap())
            .Color(QStringLiteral("Color"), &T::Color)
            .Integer(QStringLiteral("Height"), &T::Height)
            .String(QStringLiteral("Name"), &T::Name)
            .Integer(QStringLiteral("Orientation"), &T::Orientation, 0)
            .Enumeration(QStringLiteral("Pitch"), &T::Pitch,
                         {QStringLiteral("fpDefault"), QStringLiteral("fpVariable"), QStringLiteral("fpFixed")},
                         std::optional<TFontPitch>(fpDefault))
            .Integer(
                QStringLiteral("Size"), [](const T& f) { return f.Size(); }, [](T& f, int v) { f.SetSize(v); })
            .NotStored()
            .Set(QStringLiteral("Style"), &T::Style,
                 {QStringLiteral("fsBold"), QStringLiteral("fsItalic"), QStringLiteral("fsUnderline"),
                  QStringLiteral("fsStrikeOut")})
            .Enumeration(QStringLiteral("Quality"), &T::Quality,
                         {QStringLiteral("fqDefault"), QStringLiteral("fqDraft"), QStringLiteral("fqProof"),
                          QStringLiteral("fqNonAntialiased"), QStringLiteral("fqAntialiased"),
                          QStringLiteral("fqClearType"), QStringLiteral("fqClearTypeNatural")},
                         std::optional<TFontQuality>(fqDefault))
            .Build(QStringLiteral("TFont"));
    return table;
}

const TPropertyTable& SettingsFont::PropertyTable() const { return KeyTable(); }

// A Height of -16 gives 16 * 72 / 96 = 12 points; a positive Height gives a negative size.
int SettingsFont::Size() const { return -MulDiv(Height, 72, 96); }

// Rounds to whole pixels: 10 points become 13.33, so Height is -13, which Size reads back as 9.75,
// rounded to 10.
void SettingsFont::SetSize(int points) { Height = -MulDiv(points, 96, 72); }

bool operator==(const SettingsFont& a, const SettingsFont& b)
{
    // Size is left out because equal heights imply equal sizes.
    return a.Charset == b.Charset && a.Color == b.Color && a.Height == b.Height && a.Name == b.Name &&
           a.Orientation == b.Orientation && a.Pitch == b.Pitch && a.Style == b.Style && a.Quality == b.Quality;
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    // The product is formed in 64 bits because it can exceed an int. Halves round away from zero,
    // so -1.5 becomes -2 and negative heights scale like positive ones.
    const double exact = double(std::int64_t(a) * b) / double(c);
    return int(std::lround(exact));
}

// Here ppi is the resolution the heights were made for: at 96, on a display of 144, -16 becomes
// -24. Each call scales again, so run it once per loaded font.
void ScaleSettingsFonts(const std::vector<SettingsFont*>& fonts, int ppi, const TDisplayMetrics& display)
{
    const int current = display.CurrentPPI();
    if (ppi <= 0 || ppi == current)
        return;
    for (SettingsFont* f : fonts) {
        if (f)
            f->Height = MulDiv(f->Height, current, ppi);
    }
}

} // namespace kelvoro
