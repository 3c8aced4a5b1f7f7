#pragma once
// TVXURLLabel: a static text that looks and acts like a link. Underlined,
// with the hand cursor and a tab stop; a click or the Space key opens its URL
// with the desktop's handler, unless something is connected to clicked(),
// which then handles the click instead. On a dark background the link is
// light blue, on a light one it keeps its own colour (navy by default).
// A style sheet never recolours it. Main thread only.
#include "ui/controls/static_text.h"

namespace kelvoro {

class TVXURLLabel : public TVXStaticText {
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL WRITE SetURL)
    // The colour the window font routine keeps when it changes the font.
    Q_PROPERTY(QColor textColor READ LinkColor WRITE SetLinkColor)

public:
    static constexpr QRgb kDefaultLinkColor = 0x000080;  // navy
    static constexpr QRgb kDarkStyleLinkColor = 0x8EDDFF; // light blue

    explicit TVXURLLabel(QWidget* parent = nullptr);

    QString URL() const { return FURL; }
    void SetURL(const QString& url) { FURL = url; }

    // The link's own colour (used on light backgrounds).
    QColor LinkColor() const { return FLinkColor; }
    void SetLinkColor(const QColor& color);
    // Picks the link colour for the current background.
    void UpdateLinkColor();

    // clicked() when connected, else opens URL.
    void Click() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString FURL;
    QColor FLinkColor;
};

// The address a URL text stands for: as written when it has a scheme
// (https:, mailto:, file:), else a local file.
QUrl LinkTarget(const QString& url);

} // namespace kelvoro
