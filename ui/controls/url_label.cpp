#include "ui/controls/url_label.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QUrl>

namespace kelvoro {

QUrl LinkTarget(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && parsed.scheme().size() > 1)
        return parsed;
    return QUrl::fromLocalFile(url);
}

TVXURLLabel::TVXURLLabel(QWidget* parent) : TVXStaticText(parent), FLinkColor(QColor::fromRgb(kDefaultLinkColor))
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    SetFollowStyleFont(false);
    SetTabStop(true);
    UpdateLinkColor();
}

void TVXURLLabel::SetLinkColor(const QColor& color)
{
    FLinkColor = color;
    UpdateLinkColor();
}

void TVXURLLabel::UpdateLinkColor()
{
    // The background the text stands on decides: the design colour on a light
    // one, light blue on a dark one, so the link stays readable either way.
    const QColor background = palette().color(QPalette::Active, backgroundRole()).toRgb();
    const double brightness = 0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue();
    SetFontColor(brightness >= 127 ? FLinkColor : QColor::fromRgb(kDarkStyleLinkColor));
}

void TVXURLLabel::Click()
{
    const bool handled = isSignalConnected(QMetaMethod::fromSignal(&TVXCustomStaticText::clicked));
    TVXStaticText::Click();
    if (handled || FURL.isEmpty())
        return;
    // A link that cannot be opened fails quietly, like a dead link in a browser.
    QDesktopServices::openUrl(LinkTarget(FURL));
}

void TVXURLLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        Click();
        event->accept();
        return;
    }
    TVXStaticText::keyPressEvent(event);
}

void TVXURLLabel::changeEvent(QEvent* event)
{
    TVXStaticText::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        UpdateLinkColor();
}

} // namespace kelvoro
