/*
 * Draws tags as coloured labels in two places: inside one grid cell, and as the rows of an item
 * view. Both paths pad names through one helper, convert colour integers with ToQColor and choose
 * black or white text from the fill's luminance, so a tag looks alike in both. The cell painter
 * works from a tab-separated string and a master list, while the delegate takes text, colour and
 * check state from the model index. sizeHint and paint have to measure the same padded text, or
 * labels would be cut off.
 */
#include "tags/gui/tag_chips.h"

#include "core/gui/window_utils.h"
#include "core/settings/shared/base_types.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace kelvoro {

namespace {

// The spaces count in the measured width and so form the chip's side margins.
QString ChipText(const QString& name) { return QLatin1Char(' ') + name + QLatin1Char(' '); }

// The selection fills and the focus frame of a tag list's rows.
constexpr int kDarkRowFill = 0x2D2D2D;
constexpr int kFocusedRowFill = 0xF0F0F0;
constexpr int kHotRowFill = 0xF5F5F5;
constexpr int kFocusFrame = 0x646464;

} // namespace

QColor TPMTagChips::ToQColor(int color)
{
    // The system colours hold no channel bytes, so they must be caught before the split below.
    if (color == clWindow)
        return QApplication::palette().color(QPalette::Base);
    if (color == clWindowText)
        return QApplication::palette().color(QPalette::Text);
    // Red is the low byte: 0x0000FF gives QColor(255, 0, 0). The top byte is ignored.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

int TPMTagChips::GetTrackTagFontColor(int ABackColor)
{
    // Converting first means a system colour is judged by what the palette really shows.
    return ColorLuminance(ToQColor(ABackColor)) < 150 ? clWhite : clBlack;
}

void TPMTagChips::PaintTagsCell(QPainter& ACanvas, const QRect& ARect, const QFont& AFont, const QColor& fontColor,
                                const QString& ATags, const TPMTrackTags& ATagsList)
{
    QStringList tags = ATags.split(QLatin1Char('\t'));
    TPMTags::SortTagsStringList(tags, ATagsList);
    TTagColors colors;
    for (const TPMTrackTag& tag : ATagsList)
        colors.Insert(tag.Name, tag.Color);

    ACanvas.save();
    ACanvas.setClipRect(ARect);
    ACanvas.setFont(AFont);
    const QFontMetrics metrics(AFont);
    const int gap = ScaleDPI(4);
    const int textHeight = metrics.height();
    int x = ScaleDPI(4);
    // A cell of height 20 with text of height 14 starts at 3. In a cell of height 10 the result is
    // -2, and the clip trims the text at both edges.
    const int y = (ARect.height() - textHeight) / 2;
    for (const QString& tag : tags) {
        const QString text = ChipText(tag);
        const int w = metrics.horizontalAdvance(text);
        // At a scale of 1 and a width of 100, chips 40 and 30 wide move x from 4 to 48 and 82. A
        // third one 25 wide would end at 107, so the dots go to 82 - 4 + 1 = 79 instead.
        if (x + w > ARect.width()) {
            ACanvas.setPen(fontColor);
            ACanvas.drawText(QRect(ARect.left() + x - gap + ScaleDPI(1), ARect.top() + y, ARect.width(), textHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QStringLiteral("..."));
            break;
        }
        const int color = colors.Value(tag, clWhite);
        const QRect chip(ARect.left() + x, ARect.top() + y, w, textHeight);
        ACanvas.fillRect(chip, ToQColor(color));
        ACanvas.setPen(ToQColor(GetTrackTagFontColor(color)));
        ACanvas.drawText(chip, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        x += w + gap;
    }
    ACanvas.restore();
}

// The parameters are kept as a copy, so later changes to the caller's icons or background need a
// new delegate.
TTagListDelegate::TTagListDelegate(const TTagsImageParams& params, int chipColor, QObject* parent)
    : QStyledItemDelegate(parent), FParams(params), FChipColor(chipColor)
{
}

QSize TTagListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics metrics(option.font);
    // The room depends on the item flag alone, whereas paint also wants a non-null icon; without
    // one the row is just wider than its label.
    const int iconRoom = (index.flags() & Qt::ItemIsUserCheckable) ? option.decorationSize.width() + ScaleDPI(4) : 0;
    return QSize(iconRoom + metrics.horizontalAdvance(ChipText(index.data().toString())) + ScaleDPI(4),
                 metrics.height() + ScaleDPI(2));
}

void TTagListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QRect bounds = option.rect;
    painter->fillRect(bounds, option.palette.color(QPalette::Base));

    const QString text = ChipText(index.data().toString());
    const QFontMetrics metrics(option.font);
    const int rowHeight = metrics.height() + ScaleDPI(2);
    // At a scale of 1, bounds from 0 to 99 give a row from 1 to 97.
    const QRect row(bounds.left() + ScaleDPI(1), bounds.top(), bounds.width() - ScaleDPI(3), rowHeight);
    const bool dark = ColorLuminance(TPMTagChips::ToQColor(FParams.BgColor)) < 100;
    const bool focused = option.state & QStyle::State_HasFocus;
    const bool hot = option.state & QStyle::State_MouseOver;
    // Focus wins over hover. On a dark list both use the same fill, and the frame drawn last tells
    // them apart.
    if (focused)
        painter->fillRect(row, TPMTagChips::ToQColor(dark ? kDarkRowFill : kFocusedRowFill));
    else if (hot)
        painter->fillRect(row, TPMTagChips::ToQColor(dark ? kDarkRowFill : kHotRowFill));

    // The check box image left of the label.
    const bool checkable = index.flags() & Qt::ItemIsUserCheckable;
    // A row without check state data reads as 0, which is Qt::Unchecked.
    const QIcon& icon = index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? FParams.Checked : FParams.Unchecked;
    int labelLeft = bounds.left() + ScaleDPI(2);
    if (checkable && !icon.isNull()) {
        const QSize size = option.decorationSize;
        icon.paint(painter, QRect(bounds.left() + ScaleDPI(2), bounds.top() + ScaleDPI(2), size.width(), size.height()));
        labelLeft += size.width() + ScaleDPI(2);
    }

    // A row without a stored colour reads as 0 and is drawn as a black chip.
    const int chipColor = FChipColor == clNone ? index.data(Qt::UserRole).toInt() : FChipColor;
    const QRect chip(labelLeft, bounds.top(), metrics.horizontalAdvance(text), rowHeight);
    painter->fillRect(chip, TPMTagChips::ToQColor(chipColor));
    painter->setFont(option.font);
    painter->setPen(TPMTagChips::ToQColor(TPMTagChips::GetTrackTagFontColor(chipColor)));
    // The row is two scaled pixels taller than the font, so a shift of one centres the text.
    painter->drawText(chip.translated(0, ScaleDPI(1)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);

    if (focused) {
        painter->setPen(TPMTagChips::ToQColor(kFocusFrame));
        painter->setBrush(Qt::NoBrush);
        // drawRect with a thin pen reaches one pixel past the right and bottom edges, hence the
        // smaller rectangle.
        painter->drawRect(row.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

} // namespace kelvoro
