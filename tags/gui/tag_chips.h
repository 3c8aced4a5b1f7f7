#pragma once
// TPMTagChips and TTagListDelegate: tags drawn as coloured chips, in a grid
// cell (a track's tags) and as the rows of a tag list (one tag per row).
// Main thread.
#include "tags/lists/tag_lists.h"

#include <QIcon>
#include <QStyledItemDelegate>

class QPainter;

namespace kelvoro {

class TPMTagChips {
public:
    // Chip text: white on a background darker than luminance 150, else black.
    static int GetTrackTagFontColor(int ABackColor);
    // TColor (0x00BBGGRR; the window and window-text system colours from the
    // palette) → QColor.
    static QColor ToQColor(int color);

    // Draws a track's tags (TAB-separated) into the cell in the master list's
    // order, each as " name " on its colour (white for a tag the list does
    // not know; unknown tags are dropped by the ordering). A chip that does
    // not fit ends the row with "..." in fontColor. Only the chips and the
    // "..." are drawn: the cell's own background shows around them.
    static void PaintTagsCell(QPainter& ACanvas, const QRect& ARect, const QFont& AFont, const QColor& fontColor,
                              const QString& ATags, const TPMTrackTags& ATagsList);
};

// The check box images and the list's background, which decides the
// selection colours.
struct TTagsImageParams {
    QIcon Checked;
    QIcon Unchecked;
    int BgColor = 0xFFFFFF; // TColor
};

// Draws each row of a tag list as a chip: the row's background (the palette's
// base colour), a fill for the current row (dark or light as BgColor's
// luminance says) and for the row under the mouse, the chip in the row's
// colour (Qt::UserRole holds a TColor) or in one colour for all rows, the
// current row's frame, and the check box image when the row is checkable.
class TTagListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // chipColor: one colour for every chip; clNone takes each row's own.
    TTagListDelegate(const TTagsImageParams& params, int chipColor, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TTagsImageParams FParams;
    int FChipColor;
};

} // namespace kelvoro
