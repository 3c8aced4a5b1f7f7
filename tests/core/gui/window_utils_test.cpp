/*
 * Checks the window helpers on widgets that are never shown: fonts, positions, title width,
 * placement beside labels, scaling and opening a help file. Expected positions are computed from
 * the real screen's geometry, so the tests hold at any resolution. FormFont builds one window
 * whose children differ in face, size and style, while PPI replaces the clock and the monitor
 * query so that time and resolution are under the test's control. Settings that outlive a test,
 * such as the display name, the URL handler and the PPI hooks, are put back before it ends.
 */
#include "core/gui/window_utils.h"

#include "tests/support/url_catcher.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QWidget>

#include <stdexcept>

using namespace kelvoro;

// Stand-ins with the class names the font routine knows.
class TVXLevelGraph2 : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Offers its font and text through ILabelControl instead of being a QLabel, which gives the
// placement code its second kind of label. QWidget has to stay the first base, because moc
// requires the QObject base to come first.
class StaticText : public QWidget, public ILabelControl {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QFont GetFont() const override { return font(); }
    QString GetCaption() const override { return caption; }
    QString caption;
};

namespace {

QFont Font(const char* family, int points, bool bold = false, bool italic = false)
{
    QFont f{QString::fromLatin1(family), points};
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// The form starts at 10 points, and the children's sizes are chosen for their distance from it:
// the bold label is 2 above in the same face, the serif label 4 above in another. All children
// belong to the form and go with it.
class FormFont : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.setFont(Font("DejaVu Sans", 10));
        boldLabel = new QLabel(QStringLiteral("Bold"), &form);
        boldLabel->setFont(Font("DejaVu Sans", 12, true));
        otherFace = new QLabel(QStringLiteral("Serif"), &form);
        otherFace->setFont(Font("DejaVu Serif", 14, false, true));
        // This one gets no font of its own, so it follows the form by Qt's inheritance.
        plain = new QLineEdit(&form);
        meter = new TVXLevelGraph2(&form);
        meter->setFont(Font("DejaVu Sans", 7));
        // Has the form's face and size, so it would be changed if it were taken for one of the
        // form's controls.
        dialog = new QDialog(&form);
        dialog->setFont(Font("DejaVu Sans", 10));
    }
    QWidget form;
    QLabel* boldLabel = nullptr;
    QLabel* otherFace = nullptr;
    QLineEdit* plain = nullptr;
    TVXLevelGraph2* meter = nullptr;
    QDialog* dialog = nullptr;
};

TEST_F(FormFont, SameFaceControlsKeepSizeDifferenceAndStylesOtherFacesStay)
{
    SetFormFont(&form, Font("DejaVu Sans Mono", 9), false);

    EXPECT_EQ(form.font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(plain->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_DOUBLE_EQ(plain->font().pointSizeF(), 9);

    EXPECT_EQ(boldLabel->font().family(), QStringLiteral("DejaVu Sans Mono"));
    // The difference to the form is kept: 12 against 10 is 2 more, and 9 plus 2 gives 11.
    EXPECT_DOUBLE_EQ(boldLabel->font().pointSizeF(), 11);
    EXPECT_TRUE(boldLabel->font().bold());

    EXPECT_EQ(otherFace->font().family(), QStringLiteral("DejaVu Serif"));
    // A different face counts as a deliberate choice, so neither its size nor its style is touched
    // without force.
    EXPECT_DOUBLE_EQ(otherFace->font().pointSizeF(), 14);
    EXPECT_TRUE(otherFace->font().italic());

    // The level meter keeps its own font; another window is not a control of this one.
    EXPECT_EQ(meter->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_DOUBLE_EQ(meter->font().pointSizeF(), 7);
    EXPECT_EQ(dialog->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_DOUBLE_EQ(dialog->font().pointSizeF(), 10);
}

TEST_F(FormFont, ForceTakesOtherFacesAlongWithTheirSizeDifference)
{
    SetFormFont(&form, Font("DejaVu Sans Mono", 9), true);
    EXPECT_EQ(otherFace->font().family(), QStringLiteral("DejaVu Sans Mono"));
    // With force the serif label moves too and keeps its distance of 4, so 9 becomes 13. Its
    // italic style stays as well.
    EXPECT_DOUBLE_EQ(otherFace->font().pointSizeF(), 13);
    EXPECT_TRUE(otherFace->font().italic());
    EXPECT_FALSE(otherFace->font().bold());
    EXPECT_DOUBLE_EQ(boldLabel->font().pointSizeF(), 11);
    EXPECT_TRUE(boldLabel->font().bold());
    EXPECT_DOUBLE_EQ(meter->font().pointSizeF(), 7);
}

TEST_F(FormFont, DefaultFontIsTheSystemUIFontTwelvePixelsHigh)
{
    SetDefaultFormFont(&form);
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_EQ(form.font().family(), system);
    EXPECT_EQ(form.font().pixelSize(), 12);
    // The size in pixels has to reach the children that inherit their font.
    EXPECT_EQ(plain->font().pixelSize(), 12);
    if (system != QStringLiteral("DejaVu Serif")) {
        EXPECT_EQ(otherFace->font().family(), QStringLiteral("DejaVu Serif"));
    }
}

TEST(WindowUtils, SetFormFontRejectsWhatIsNotAWindow)
{
    QObject dataModule;
    // A plain object and a null pointer must both end in the same exception. The cast gives the
    // two list elements one type, without which the loop would not compile.
    for (QObject* o : {&dataModule, static_cast<QObject*>(nullptr)}) {
        try {
            SetFormFont(o, QFont(), false);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "SetFormFont: component type is not valid");
        }
    }
}

TEST(WindowUtils, EscapeAmpersandsAndLuminance)
{
    EXPECT_EQ(EscapeAmpersands(QStringLiteral("Rock & Roll")), QStringLiteral("Rock && Roll"));
    // Each ampersand is doubled on its own, so a pair that is already there becomes four. The
    // function must therefore run only once on a text.
    EXPECT_EQ(EscapeAmpersands(QStringLiteral("&&x&")), QStringLiteral("&&&&x&&"));
    EXPECT_EQ(EscapeAmpersands(QString()), QString());

    EXPECT_NEAR(ColorLuminance(Qt::white), 255, 1e-9);
    // The weights apply directly to the 0 to 255 components, without gamma: 0.7152 times 255 is
    // 182.376. Red has 0.2126 and blue 0.0722, and the three add up to 1, so white gives 255.
    EXPECT_NEAR(ColorLuminance(QColor(0, 255, 0)), 182.376, 1e-9);
    EXPECT_NEAR(ColorLuminance(Qt::black), 0, 1e-9);
    EXPECT_NEAR(ColorLuminance(QColor(255, 0, 0)), 54.213, 1e-9);
    EXPECT_NEAR(ColorLuminance(QColor::fromHsv(240, 255, 255)), 18.411, 1e-9);  // pure blue, given as HSV
}

TEST(WindowUtils, CenterFormOnMonitorAndEnsureOnScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QRect full = screen->geometry();

    QWidget big;
    big.resize(area.width() + 500, area.height() + 300);
    // Centring would put a window that is 500 wider than the area at 250 left of its edge. It is
    // held at the top left corner instead, so the title stays reachable.
    CenterFormOnMonitor(&big, nullptr);
    EXPECT_EQ(big.pos(), area.topLeft());

    QWidget small;
    small.resize(201, 101);
    CenterFormOnMonitor(&small, nullptr);
    // Without a screen the available area counts. Half of 201 is rounded down to 100, and half of
    // 101 to 50.
    EXPECT_EQ(small.pos(), QPoint(area.x() + area.width() / 2 - 100, area.y() + area.height() / 2 - 50));
    // With a screen given, its full geometry is used, including the space that panels take.
    CenterFormOnMonitor(&small, screen);
    EXPECT_EQ(small.pos(), QPoint(full.x() + full.width() / 2 - 100, full.y() + full.height() / 2 - 50));

    small.move(full.x() + 10, full.y() + 20);
    EnsureFormOnScreen(&small);
    EXPECT_EQ(small.pos(), QPoint(full.x() + 10, full.y() + 20));
    small.move(full.right() + 5000, full.bottom() + 5000);
    EnsureFormOnScreen(&small);
    // A window that has been lost is centred on the full screen, but here the difference is
    // halved. At a width of 1920 that is (1920 - 201) / 2 = 859, one less than the 860 that
    // CenterFormOnMonitor's way of rounding gives.
    EXPECT_EQ(small.pos(), QPoint(full.x() + (full.width() - 201) / 2, full.y() + (full.height() - 101) / 2));
}

TEST(WindowUtils, KeepFormInWorkAreaMovesAndShrinksAWindowIntoTheArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect client;
    };
    const Case cases[] = {
        {"below and right of the area", QRect(area.right() - 100, area.bottom() - 50, 300, 200)},
        {"above and left of it", QRect(area.x() - 200, area.y() - 150, 300, 200)},
        {"larger than the area", QRect(area.x() + 10, area.y() + 10, area.width() + 100, area.height() + 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget w;
        w.setGeometry(c.client);
        KeepFormInWorkArea(&w);
        // Not framed here: the window's place is where its frame goes, and
        // room is kept for a title bar and borders.
        const int title = w.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &w);
        // The rectangle starts at the frame's position and is larger than the window by 8 in width
        // and by the title height plus 4 in height. Shrinking the window to exactly the area would
        // therefore not be enough.
        EXPECT_TRUE(area.contains(QRect(w.pos(), w.size() + QSize(8, title + 4))))
            << w.pos().x() << "," << w.pos().y() << " " << w.width() << "x" << w.height();
    }
    // A window inside the area stays where it is.
    QWidget inside;
    inside.setGeometry(area.x() + 50, area.y() + 60, 200, 100);
    KeepFormInWorkArea(&inside);
    EXPECT_EQ(inside.geometry(), QRect(area.x() + 50, area.y() + 60, 200, 100));
}

TEST(WindowUtils, TitleBarWidthHoldsTheTitleAsTheDesktopShowsIt)
{
    // The desktop shows "Prelisten \u2014 Kelvoro" for both, and a title that
    // ends with the program's name as it is.
    const QString before = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kelvoro"));
    QWidget shortTitle, longTitle, closeTitle;
    shortTitle.setWindowTitle(QStringLiteral("Prelisten"));
    longTitle.setWindowTitle(QStringLiteral("Prelisten \u2014 Kelvoro"));
    closeTitle.setWindowTitle(QStringLiteral("Close Kelvoro"));
    // The widths are measured in bold, the weight TitleBarWidth has to reckon with for the
    // differences below to match.
    QFont bold = shortTitle.font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // Only a lower bound, because the result also includes room beside the text.
    EXPECT_GT(TitleBarWidth(&shortTitle), fm.horizontalAdvance(QStringLiteral("Prelisten \u2014 Kelvoro")));
    EXPECT_EQ(TitleBarWidth(&shortTitle), TitleBarWidth(&longTitle));
    // Subtracting two results cancels that extra room and leaves the plain difference of the shown
    // titles. It also proves that the program's name is not added to Close Kelvoro a second time.
    EXPECT_EQ(TitleBarWidth(&closeTitle) - TitleBarWidth(&shortTitle),
              fm.horizontalAdvance(QStringLiteral("Close Kelvoro"))
                  - fm.horizontalAdvance(QStringLiteral("Prelisten \u2014 Kelvoro")));
    // The display name belongs to the whole application and would change the titles in later
    // tests.
    QGuiApplication::setApplicationDisplayName(before);
}

TEST(WindowUtils, PlacementBesideLabels)
{
    QWidget form;
    auto* label = new QLabel(QStringLiteral("Save folder:"), &form);
    label->move(10, 5);
    auto* edit = new QLineEdit(&form);
    edit->setGeometry(300, 5, 200, 20);
    const int textWidth = QFontMetrics(label->font(), label).horizontalAdvance(label->text());
    ASSERT_GT(textWidth, 0);

    PlaceRightOfLabel(label, edit, false, label);
    // The gap is 6 beside the text, measured from the label's left edge at 10. Without the flag
    // the edit moves and keeps its width of 200.
    EXPECT_EQ(edit->geometry(), QRect(10 + textWidth + 6, 5, 200, 20));

    edit->setGeometry(300, 5, 200, 20);
    PlaceRightOfLabel(label, edit, true, label);
    EXPECT_EQ(edit->x(), 10 + textWidth + 6);
    // With the flag the left edge moves and the width takes up the change, so the right edge stays
    // at 300 + 200 = 500.
    EXPECT_EQ(edit->x() + edit->width(), 500);  // right edge kept

    // Here the caller gives the gap, 8 instead of 6.
    EXPECT_EQ(GetLabelRight(label, 8), 10 + textWidth + 8);

    auto* staticText = new StaticText(&form);
    staticText->caption = QStringLiteral("A much longer caption than the label's");
    staticText->move(40, 60);
    const int captionWidth = QFontMetrics(staticText->font(), label).horizontalAdvance(staticText->caption);
    // The caption and font come through the interface, while the last argument is the widget whose
    // screen the text is measured for.
    PlaceRightOfLabelControl(staticText, edit, false, label);
    EXPECT_EQ(edit->x(), 40 + captionWidth + 6);

    auto* notALabel = new QWidget(&form);
    edit->move(1, 2);
    // A widget that is neither kind of label has no text to measure, so the edit is left where it
    // is.
    PlaceRightOfLabelControl(notALabel, edit, true, label);
    EXPECT_EQ(edit->pos(), QPoint(1, 2));

    auto* other = new QLineEdit(&form);
    other->move(3, 70);
    // Only the left edges are aligned. The two controls keep their different heights on the form,
    // 2 and 70.
    SetControlsLeft({edit, other}, 77);
    EXPECT_EQ(edit->pos(), QPoint(77, 2));
    EXPECT_EQ(other->pos(), QPoint(77, 70));
}

class PPI : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache outlives a single test, so a value from an earlier one would be returned
        // before the replaced query is asked.
        ClearPPICache();
        SetPPITickSourceForTesting([this] { return now; });
        SetPPIQueryForTesting([this](QScreen*) {
            ++queries;
            return monitorPPI;
        });
    }
    void TearDown() override
    {
        // Both hooks hold a pointer to this fixture and must be removed before it is destroyed.
        // Clearing the cache afterwards keeps the made-up resolution out of other tests.
        SetPPITickSourceForTesting({});
        SetPPIQueryForTesting({});
        ClearPPICache();
    }
    uint64_t now = 1000000;
    int monitorPPI = 144;
    int queries = 0;
};

TEST_F(PPI, MonitorValueIsCachedForThirtySeconds)
{
    EXPECT_EQ(GetCurrentPPI(), 144);
    monitorPPI = 96;
    // The clock counts in milliseconds. At an age of exactly 30000 the old 144 is still given,
    // although the monitor already reports 96, and one more tick makes the next call ask again.
    now += 30000;
    EXPECT_EQ(GetCurrentPPI(), 144);  // still within the cache time
    EXPECT_EQ(queries, 1);
    now += 1;
    EXPECT_EQ(GetCurrentPPI(), 96);
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(GetCurrentPPI(), 96);
    EXPECT_EQ(queries, 2);
}

TEST_F(PPI, ScaleDPIStaysAndFontsScaleToTheMonitor)
{
    // Sizes pass through unchanged even though the monitor reports 144. Only fonts are scaled.
    EXPECT_EQ(ScaleDPI(6), 6);
    EXPECT_EQ(ScaleDPI(-12), -12);

    QFont px16, px15, pt12;
    px16.setPixelSize(16);
    px15.setPixelSize(15);
    pt12.setPointSizeF(12);
    // The factor is 144 / 96 = 1.5, so 16 pixels become 24, 15 become 22.5 and are rounded, and 12
    // points become 18. A font set in pixels stays in pixels and one set in points stays in
    // points.
    ScaleFonts({&px16, &px15, &pt12}, 96);  // made for 96, the monitor has 144
    EXPECT_EQ(px16.pixelSize(), 24);
    EXPECT_EQ(px15.pixelSize(), 23);  // 22.5 rounds away from zero
    EXPECT_DOUBLE_EQ(pt12.pointSizeF(), 18);

    ScaleFonts({&px16}, 144);  // already made for this monitor
    EXPECT_EQ(px16.pixelSize(), 24);
    // A resolution of zero would mean dividing by zero, so the fonts are left alone.
    ScaleFonts({&px16}, 0);
    EXPECT_EQ(px16.pixelSize(), 24);
}

TEST(WindowUtils, ShowHelpFileOpensTheFileWithTheDesktopHandler)
{
    test::UrlCatcher catcher;
    // Takes over file addresses for the whole application, so the call ends in the catcher's open
    // slot instead of starting a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    EXPECT_TRUE(ShowHelpFile(QStringLiteral("/opt/kelvoro/Lang/en/help/index.html")));
    // The registration refers to the catcher, a local object, so it has to be removed before the
    // test returns.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Stops the test here if nothing was caught, since the next line reads the first element.
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QStringLiteral("/opt/kelvoro/Lang/en/help/index.html")));
    EXPECT_FALSE(ShowHelpFile(QString()));
}

} // namespace

#include "window_utils_test.moc"
