#pragma once
// SettingsFont: a font as the shared settings files keep it, under the keys
// of the component framework's font ("MainFont.Height = -12"), and the
// display metrics (pixels per inch, screen size) that font heights and the
// window-size defaults depend on.
//
// Height is the character height in pixels, negative as the framework
// writes it; Size (points, at 96 pixels per inch) is derived from it and
// never written. The face is stored as written; the windows substitute an
// installed font when they use it.
#include "core/persist/object_text.h"
#include "core/settings/shared/base_types.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelvoro {

class SettingsFont : public TPersistentObject {
public:
    // Style bits, in the order of the stored set's names.
    static constexpr std::uint32_t Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8;
    enum TFontPitch { fpDefault, fpVariable, fpFixed };
    enum TFontQuality {
        fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType, fqClearTypeNatural
    };

    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // Points at 96 pixels per inch: -Height * 72 / 96, rounded.
    int Size() const;
    void SetSize(int points);

    // A new font: the framework's default face and size in the window text
    // colour, no style.
    int Charset = 1;  // DEFAULT_CHARSET
    int Color = clWindowText;
    int Height = -12;
    QString Name = QStringLiteral("Segoe UI");
    int Orientation = 0;
    TFontPitch Pitch = fpDefault;
    std::uint32_t Style = 0;
    TFontQuality Quality = fqDefault;
};

bool operator==(const SettingsFont& a, const SettingsFont& b);

// a * b / c rounded half away from zero (0 when c is 0).
int MulDiv(int a, int b, int c);

// The screen the windows are on, as the window side measures it (its
// pixels per inch and the screen's size): what font heights and the
// window-size defaults of the shared settings depend on.
struct TDisplayMetrics {
    int ppi = 96;  // a value that is not positive counts as 96
    QSize screen;  // in pixels; empty when unknown
    int CurrentPPI() const { return ppi > 0 ? ppi : 96; }
};

// Scales fonts made for ppi pixels per inch to the display's: each Height is
// multiplied by the display's value and divided by ppi, rounded half away
// from zero. Nothing when ppi is not positive or equals the display's value.
void ScaleSettingsFonts(const std::vector<SettingsFont*>& fonts, int ppi, const TDisplayMetrics& display);

} // namespace kelvoro
