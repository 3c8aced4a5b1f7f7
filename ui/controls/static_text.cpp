/*
 * Measures, sizes and paints a text label and turns left-button presses on it into clicks. Changes
 * to the caption, wrapping or font go through AdjustSize, which tells the layout and, with
 * auto-size on, resizes to what FittedSize measures; changes of colour or alignment just schedule
 * a paint. FittedSize also backs sizeHint and heightForWidth, so layouts and auto-sizing agree on
 * the room needed. Painting takes its colour from TextColor, and a press remembered in FPressed
 * becomes a call to the virtual Click on release.
 */
#include "ui/controls/static_text.h"

#include "ui/controls/accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kelvoro {

bool CustomStyleActive()
{
    return qApp && !qApp->styleSheet().isEmpty();
}

TVXCustomStaticText::TVXCustomStaticText(QWidget* parent) : QWidget(parent)
{
    InstallAccessibleControls();
    setFocusPolicy(Qt::NoFocus);
    resize(65, 17);
    SetAutoSize(true);
}

void TVXCustomStaticText::SetCaption(const QString& caption)
{
    if (caption == FCaption)
        return;
    // A line whose new text takes the same room (the next second of a clock)
    // leaves the window's layout alone: only the text is painted again.
    const QSize before = FWordWrap ? QSize() : FittedSize(0);
    // The old size has to be measured before this assignment. FittedSize ignores its width
    // argument for a single line, so 0 serves; wrapped text is refitted regardless, since its
    // height depends on where the lines break.
    FCaption = caption;
    if (FWordWrap || FittedSize(0) != before)
        AdjustSize();
    update();
    NotifyAccessibleNameChanged(this);
}

void TVXCustomStaticText::SetAlignment(TAlignment alignment)
{
    if (alignment == FAlignment)
        return;
    FAlignment = alignment;
    update();
}

void TVXCustomStaticText::SetWordWrap(bool wordWrap)
{
    if (wordWrap == FWordWrap)
        return;
    FWordWrap = wordWrap;
    QSizePolicy p = sizePolicy();
    p.setHeightForWidth(wordWrap);
    setSizePolicy(p);
    AdjustSize();
    update();
}

void TVXCustomStaticText::SetTransparent(bool transparent)
{
    if (transparent == FTransparent)
        return;
    FTransparent = transparent;
    // Qt does not clear the background of a widget with this attribute, so it is set only while
    // paintEvent fills the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent);
    update();
}

void TVXCustomStaticText::SetAutoSize(bool autoSize)
{
    FAutoSize = autoSize;
    if (autoSize)
        AdjustSize();
}

QColor TVXCustomStaticText::Color() const
{
    return FColor.isValid() ? FColor : palette().color(backgroundRole());
}

void TVXCustomStaticText::SetColor(const QColor& color)
{
    FColor = color;
    update();
}

void TVXCustomStaticText::SetFontColor(const QColor& color)
{
    if (color == FFontColor)
        return;
    FFontColor = color;
    update();
}

void TVXCustomStaticText::SetFollowStyleFont(bool follow)
{
    if (follow == FFollowStyleFont)
        return;
    FFollowStyleFont = follow;
    update();
}

void TVXCustomStaticText::SetTabStop(bool tabStop)
{
    setFocusPolicy(tabStop ? Qt::TabFocus : Qt::NoFocus);
}

// A followed style sheet comes first, then the disabled state, then the label's own colour.
// Without a style sheet, a disabled label set to red is therefore drawn in the palette's disabled
// colour.
QColor TVXCustomStaticText::TextColor() const
{
    const bool enabled = isEnabled();
    if (FFollowStyleFont && CustomStyleActive())
        return palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    if (!enabled)
        return palette().color(QPalette::Disabled, QPalette::WindowText);
    return FFontColor.isValid() ? FFontColor : palette().color(QPalette::Active, QPalette::WindowText);
}

// For wrapped text the width passes through unchanged: a caption that wraps to 45 pixels high at
// width 100 gives 100 x 49. An empty caption counts as one line, so the label does not collapse to
// 4 pixels.
QSize TVXCustomStaticText::FittedSize(int width) const
{
    const QFontMetrics fm(font());
    if (FWordWrap) {
        const QRect r = fm.boundingRect(QRect(0, 0, std::max(width, 1), 0), Qt::TextWordWrap, FCaption);
        const int h = FCaption.isEmpty() ? fm.height() : r.height();
        return {width, h + 4};
    }
    return {fm.horizontalAdvance(FCaption) + 4, fm.height() + 4};
}

void TVXCustomStaticText::AdjustSize()
{
    // Runs even with auto-size off, because the hints a layout reads may have changed all the
    // same.
    updateGeometry();
    if (!FAutoSize)
        return;
    resize(FittedSize(width()));
}

QSize TVXCustomStaticText::sizeHint() const
{
    if (FWordWrap) {
        // A wrapped text prefers lines of about sixty characters.
        const QFontMetrics fm(font());
        // With an average character 7 pixels wide the cap is 420: a caption 300 wide asks for 304,
        // one 1000 wide for 420 and more lines.
        const int w = std::min(fm.horizontalAdvance(FCaption) + 4, fm.averageCharWidth() * 60);
        return FittedSize(std::max(w, 1));
    }
    return FittedSize(0);
}

QSize TVXCustomStaticText::minimumSizeHint() const
{
    if (FAutoSize && !FWordWrap)
        return sizeHint();
    return {0, QFontMetrics(font()).height() + 4};
}

int TVXCustomStaticText::heightForWidth(int width) const
{
    return FittedSize(width).height();
}

void TVXCustomStaticText::Click()
{
    emit clicked();
}

void TVXCustomStaticText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!FTransparent)
        p.fillRect(rect(), Color());
    p.setFont(font());
    p.setPen(TextColor());
    int flags = FWordWrap ? (Qt::TextWordWrap | Qt::AlignTop) : (Qt::TextSingleLine | Qt::AlignVCenter);
    switch (FAlignment) {
    case taRightJustify:
        flags |= Qt::AlignRight;
        break;
    case taCenter:
        flags |= Qt::AlignHCenter;
        break;
    case taLeftJustify:
        flags |= Qt::AlignLeft;
        break;
    }
    p.drawText(rect(), flags, FCaption);
    if (hasFocus()) {
        // A dotted frame as the system draws around a focused label.
        p.setPen(QPen(TextColor(), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so the
        // rectangle is shrunk to keep it inside.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TVXCustomStaticText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        AdjustSize();
        update();
        break;
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        update();
        break;
    default:
        break;
    }
}

void TVXCustomStaticText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void TVXCustomStaticText::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void TVXCustomStaticText::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TVXCustomStaticText::mousePressEvent(QMouseEvent* event)
{
    FPressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TVXCustomStaticText::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the label before letting go cancels the click.
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        Click();
}

TVXStaticText::TVXStaticText(QWidget* parent) : TVXCustomStaticText(parent) {}

void TVXStaticText::SetAccessibleDescription(const QString& description)
{
    if (description == FAccessibleDescription)
        return;
    FAccessibleDescription = description;
    // The description is part of the spoken name but is not painted, so nothing is resized or
    // redrawn.
    NotifyAccessibleNameChanged(this);
}

} // namespace kelvoro
