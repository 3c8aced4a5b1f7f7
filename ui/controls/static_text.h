#pragma once
// TVXCustomStaticText and TVXStaticText: the program's text label. A widget of
// its own (so a screen-reader user can Tab to it) that paints its caption
// itself: left, right or centred, on one vertically centred line or wrapped,
// sized to its text, greyed when disabled, with a focus rectangle while it has
// the focus. The caption is shown exactly as given: "&" marks no shortcut.
// Main thread only.
#include "core/gui/window_utils.h"

#include <QColor>
#include <QWidget>

namespace kelvoro {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TVXCustomStaticText : public QWidget, public ILabelControl {
    Q_OBJECT
    // "caption" is the property the translator writes.
    Q_PROPERTY(QString caption READ Caption WRITE SetCaption)

public:
    explicit TVXCustomStaticText(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    // An unchanged caption costs nothing; a new one refits the size and repaints.
    void SetCaption(const QString& caption);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment alignment);

    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool wordWrap);

    // A transparent text shows its parent behind it; an opaque one fills with Color().
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool transparent);

    // With AutoSize the control is as large as its text plus 4 pixels each way
    // (wrapped: its width stays and the height follows the text).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool autoSize);

    // The fill colour of an opaque text; invalid (the default) means the
    // parent's background.
    QColor Color() const;
    void SetColor(const QColor& color);

    // The text colour of its own; invalid (the default) means the palette's
    // window-text colour.
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& color);

    // When true (the default) an active application style sheet decides the
    // text colour (normal and disabled), as it does for every other label.
    bool FollowStyleFont() const { return FFollowStyleFont; }
    void SetFollowStyleFont(bool follow);

    // Reachable with the Tab key (off by default).
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool tabStop);

    // The colour the text is drawn in now.
    QColor TextColor() const;

    // ILabelControl
    QFont GetFont() const override { return font(); }
    QString GetCaption() const override { return FCaption; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return FWordWrap; }
    int heightForWidth(int width) const override;

    // What a click does; emits clicked(). Also reached from the keyboard by
    // the link label.
    virtual void Click();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // Fits the size to the caption when AutoSize is on.
    void AdjustSize();

private:
    QSize FittedSize(int width) const;

    QString FCaption;
    TAlignment FAlignment = taLeftJustify;
    bool FTransparent = true;
    bool FWordWrap = false;
    bool FAutoSize = false;
    bool FFollowStyleFont = true;
    bool FPressed = false;
    QColor FColor;
    QColor FFontColor;
};

// The static text with an accessible description: a screen reader names it
// "<description> <caption>" (for example "Recorded 0:00:00").
class TVXStaticText : public TVXCustomStaticText {
    Q_OBJECT
    Q_PROPERTY(QString AccessibleDescription READ AccessibleDescription WRITE SetAccessibleDescription)

public:
    explicit TVXStaticText(QWidget* parent = nullptr);

    QString AccessibleDescription() const { return FAccessibleDescription; }
    void SetAccessibleDescription(const QString& description);

private:
    QString FAccessibleDescription;
};

// True while an application style sheet (a style of the Style menu) is active.
bool CustomStyleActive();

} // namespace kelvoro
