/*
 * Checks how the static text control sizes, colours, paints and places itself, mostly by setting a
 * property and reading the resulting geometry, colour or pixels. Expected sizes are computed from
 * the metrics of the label's own font, so they hold with whatever font is installed. Tests that
 * count paints or layout requests put an event filter on a widget and run the event loop, because
 * Qt posts both. One test sets an application-wide style sheet and has to clear it again for those
 * that follow.
 */
#include "ui/controls/static_text.h"

#include "tests/support/paint_counter.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>

using namespace kelvoro;

namespace {

TEST(StaticText, AutoSizeIsTheTextExtentPlusFourEachWay)
{
    TVXStaticText text;
    text.SetCaption(QStringLiteral("0:00:00"));
    // Font metrics are a copy taken from the font at this moment and do not follow later changes,
    // which is why the larger font below gets metrics of its own.
    const QFontMetrics fm(text.font());
    EXPECT_EQ(text.width(), fm.horizontalAdvance(QStringLiteral("0:00:00")) + 4);
    EXPECT_EQ(text.height(), fm.height() + 4);

    // The ampersand is an ordinary character, measured and shown as such.
    text.SetCaption(QStringLiteral("Rock & Roll"));
    EXPECT_EQ(text.width(), fm.horizontalAdvance(QStringLiteral("Rock & Roll")) + 4);
    EXPECT_EQ(text.GetCaption(), QStringLiteral("Rock & Roll"));

    QFont big = text.font();
    big.setPixelSize(30);
    text.setFont(big);
    // No caption is set after the font, so the font change alone has to resize the label.
    EXPECT_EQ(text.height(), QFontMetrics(big).height() + 4);
}

TEST(StaticText, WrappedTextKeepsItsWidthAndGrowsInHeight)
{
    TVXStaticText text;
    // With word wrap the width is an input and the height a result: 80 stays, while the 10 is only
    // a start value that the wrapped text replaces.
    text.resize(80, 10);
    text.SetWordWrap(true);
    const QString caption = QStringLiteral("A caption long enough to wrap over several lines of the label");
    text.SetCaption(caption);
    const QFontMetrics fm(text.font());
    EXPECT_EQ(text.width(), 80);
    EXPECT_EQ(text.height(), fm.boundingRect(QRect(0, 0, 80, 0), Qt::TextWordWrap, caption).height() + 4);
    // Makes sure the caption really wrapped; the comparison above would also hold for text on a
    // single line.
    EXPECT_GT(text.height(), 2 * fm.height());
    EXPECT_EQ(text.heightForWidth(80), text.height());
}

TEST(StaticText, WithoutAutoSizeNothingChangesTheBounds)
{
    TVXStaticText text;
    // Switched off before the bounds are set. The caption, the font and the word wrap are then
    // changed in turn, each of which would resize the label with automatic sizing on.
    text.SetAutoSize(false);
    text.setGeometry(3, 4, 50, 20);
    text.SetCaption(QStringLiteral("A much longer caption than fits"));
    QFont f = text.font();
    f.setPixelSize(25);
    text.setFont(f);
    text.SetWordWrap(true);
    EXPECT_EQ(text.geometry(), QRect(3, 4, 50, 20));
}

TEST(StaticText, AnUnchangedCaptionIsNotRepainted)
{
    QWidget window;
    auto* text = new TVXStaticText(&window);
    text->SetCaption(QStringLiteral("0:00:01"));
    window.show();
    kelvoro::test::PaintCounter counter;
    text->installEventFilter(&counter);
    // Lets the first paint of the shown window happen before the count is taken, so that it is not
    // mistaken for one caused by the caption.
    QApplication::processEvents();
    const int before = counter.paints;
    text->SetCaption(QStringLiteral("0:00:01"));
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, before);
    text->SetCaption(QStringLiteral("0:00:02"));
    // The counterpart of the check above: a caption that differs does reach the counter, so the
    // unchanged count was not due to a filter that sees nothing.
    EXPECT_TRUE(test::WaitUntil([&] { return counter.paints > before; }));
}

TEST(StaticText, OnlyACaptionOfAnotherExtentAsksTheLayoutAgain)
{
    // Counts the layout requests the label's changes post to its window.
    struct TLayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison adds 1 or 0, and returning false passes each event on, so the layout
            // still does its work while it is being counted.
            count += e->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* text = new TVXStaticText(&window);
    layout->addWidget(text);
    text->SetCaption(QStringLiteral("0:00:01"));
    window.show();
    QApplication::processEvents();
    // Installed only after the window has been shown and its events handled, so the requests of
    // the first layout are not counted.
    window.installEventFilter(&requests);
    const QFontMetrics fm(text->font());
    struct TCase {
        QString caption;
        bool asks;
    };
    // A step to a text of the same width, looked for among the digits.
    QString sameWidth = QStringLiteral("0:00:01");
    // Tries the ten digits in the last place and keeps the last one whose text is as wide as the
    // first. In a font whose digits all have one width, this ends at "0:00:09".
    for (QChar d = u'0'; d <= u'9'; d = QChar(d.unicode() + 1)) {
        const QString c = QStringLiteral("0:00:0") + d;
        if (c != QStringLiteral("0:00:01") && fm.horizontalAdvance(c) == fm.horizontalAdvance(sameWidth))
            sameWidth = c;
    }
    ASSERT_NE(sameWidth, QStringLiteral("0:00:01")) << "this font has no two digits of one width";
    // The order matters: the caption of equal width has to follow "0:00:01" directly, before the
    // long text changes the extent.
    const TCase cases[] = {
        {sameWidth, false},
        {QStringLiteral("10:00:00 and a much longer text"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        const int before = requests.count;
        text->SetCaption(c.caption);
        // Layout requests are posted, not sent, so they reach the filter only when the events are
        // processed.
        QApplication::processEvents();
        EXPECT_EQ(requests.count > before, c.asks);
        EXPECT_EQ(text->width(), fm.horizontalAdvance(c.caption) + 4);
    }
}

TEST(StaticText, TextColourFollowsStyleEnabledStateAndOwnColour)
{
    TVXStaticText text;
    QPalette p = text.palette();
    // Active and inactive get the same colour, so the result does not depend on whether a window
    // has the focus. Only the disabled colour differs.
    p.setColor(QPalette::Active, QPalette::WindowText, QColor(10, 20, 30));
    p.setColor(QPalette::Inactive, QPalette::WindowText, QColor(10, 20, 30));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    text.setPalette(p);
    const QColor own(255, 0, 0);

    // No style sheet: the own colour, grey when disabled.
    text.SetFontColor(own);
    EXPECT_EQ(text.TextColor(), own);
    text.setEnabled(false);
    EXPECT_EQ(text.TextColor(), QColor(128, 128, 128));
    text.setEnabled(true);
    // An invalid colour means the text has none of its own, and the palette's colour is used
    // again.
    text.SetFontColor(QColor());
    EXPECT_EQ(text.TextColor(), QColor(10, 20, 30));

    // With a style sheet active the style's colours win, unless the text opts out.
    qApp->setStyleSheet(QStringLiteral("QToolTip { color: black; }"));
    text.setPalette(p);
    text.SetFontColor(own);
    EXPECT_EQ(text.TextColor(), QColor(10, 20, 30));
    text.setEnabled(false);
    EXPECT_EQ(text.TextColor(), QColor(128, 128, 128));
    // Opting out brings back the own colour, but being disabled still comes first: the text stays
    // grey until it is enabled again.
    text.SetFollowStyleFont(false);
    EXPECT_EQ(text.TextColor(), QColor(128, 128, 128));
    text.setEnabled(true);
    EXPECT_EQ(text.TextColor(), own);
    // The style sheet belongs to the application and would outlive this test, turning the colours
    // around for later ones.
    qApp->setStyleSheet(QString());
}

TEST(StaticText, TransparentShowsTheParentOpaqueFillsWithItsColour)
{
    QWidget panel;
    panel.resize(100, 40);
    panel.setAutoFillBackground(true);
    QPalette p = panel.palette();
    p.setColor(QPalette::Window, QColor(200, 0, 0));
    panel.setPalette(p);
    auto* transparent = new TVXStaticText(&panel);
    // Without automatic sizing the labels keep the rectangles given to them. They have no caption,
    // so the pixels read at their centres, (20, 10) and (70, 10), are pure background.
    transparent->SetAutoSize(false);
    transparent->setGeometry(0, 0, 40, 20);
    auto* opaque = new TVXStaticText(&panel);
    opaque->SetAutoSize(false);
    opaque->setGeometry(50, 0, 40, 20);
    opaque->SetTransparent(false);
    opaque->SetColor(QColor(0, 0, 200));
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 10), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(70, 10), QColor(0, 0, 200));
}

TEST(StaticText, FocusedTextShowsAFocusFrameOnlyAsATabStop)
{
    QWidget window;
    auto* text = new TVXStaticText(&window);
    text->SetCaption(QStringLiteral("Source:"));
    auto* other = new TVXStaticText(&window);
    other->move(0, 40);
    EXPECT_EQ(text->focusPolicy(), Qt::NoFocus);
    text->SetTabStop(true);
    EXPECT_TRUE(text->TabStop());
    window.show();
    QApplication::setActiveWindow(&window);
    text->setFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return text->hasFocus(); }));
    // The frame runs along the top row, above the vertically centred text.
    const auto framePixels = [&] {
        // Counts the pixels of the top row that have the text colour. A third of the width is
        // enough to pass, which leaves room for a frame drawn with gaps.
        const QImage image = text->grab().toImage();
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, 0) == text->TextColor() ? 1 : 0;
        return n;
    };
    EXPECT_GT(framePixels(), text->width() / 3);
    // Focus moves to a second label instead of the window being closed, so the first is painted
    // again in the same window with nothing but its focus changed.
    other->SetTabStop(true);
    other->setFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return !text->hasFocus(); }));
    EXPECT_EQ(framePixels(), 0);
}

TEST(StaticText, ValuesArePlacedRightOfTheirLabelsTranslatedText)
{
    QWidget form;
    auto* label = new TVXStaticText(&form);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->move(10, 5);
    label->SetCaption(QStringLiteral("Remaining on HDD:"));
    auto* value = new TVXStaticText(&form);
    value->SetAutoSize(false);
    value->setGeometry(100, 5, 300, 17);
    // The longer text comes after the value was placed at 100, so the old position no longer fits
    // and has to be worked out again from the new caption.
    label->SetCaption(QStringLiteral("Verbleibend auf der Festplatte:"));
    PlaceRightOfLabelControl(label, value, true);
    // Measured with the bold font the label draws in, plus a gap of 6. The right edge stays at 100
    // + 300 - 1 = 399, so the value gives up in width what its left edge moves: with a text 200
    // wide it would start at 216 and be 184 wide.
    const int expectedLeft = 10 + QFontMetrics(bold).horizontalAdvance(label->Caption()) + 6;
    EXPECT_EQ(value->x(), expectedLeft);
    EXPECT_EQ(value->geometry().right(), 399);
}

TEST(StaticText, ClickEmitsClicked)
{
    TVXStaticText text;
    int clicks = 0;
    QObject::connect(&text, &TVXCustomStaticText::clicked, [&] { ++clicks; });
    // The signal comes straight from the call, with no mouse event and without the label being
    // shown.
    text.Click();
    EXPECT_EQ(clicks, 1);
}

} // namespace
