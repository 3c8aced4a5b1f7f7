#include "ui/controls/level_meter.h"

#include "tests/support/paint_counter.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>

using namespace kelvoro;

namespace {

struct GeometryCase {
    int w, h;
    int M, H, F, B, rightX;
};

TEST(LevelMeterGeometry, FollowsTheControlSize)
{
    const GeometryCase cases[] = {
        {42, 174, 5, 161, 11, 8, 29},
        // 50 / 4 = 12.5 rounds to the even 12; 287 / 15 = 19.13 → 19.
        {60, 300, 5, 287, 19, 12, 43},
        // (20 - 10) / 3 = 3 → 9 - 1 = 8; 8 / 15 = 0.53 → 1; 22 / 4 = 5.5 → 6.
        {32, 20, 5, 8, 1, 6, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto g = TLevelMeterGeometry::For(c.w, c.h);
        EXPECT_EQ(g.M, c.M);
        EXPECT_EQ(g.H, c.H);
        EXPECT_EQ(g.F, c.F);
        EXPECT_EQ(g.B, c.B);
        EXPECT_EQ(g.LeftX, c.M);
        EXPECT_EQ(g.RightX, c.rightX);
    }
}

TEST(LevelMeterLevels, ScaleToFullScaleRoundingHalvesToEven)
{
    EXPECT_EQ(TVXLevelGraph2::LevelToInt(0.5f), 16384);
    EXPECT_EQ(TVXLevelGraph2::LevelToInt(1.0f), 32768);
    EXPECT_EQ(TVXLevelGraph2::LevelToInt(2.5f / 32768), 2);
    EXPECT_EQ(TVXLevelGraph2::LevelToInt(3.5f / 32768), 4);
    // The main window's unpacking: a full-scale sample peak of 32767 / 32767.
    EXPECT_EQ(TVXLevelGraph2::LevelToInt(32767 / 32767.0f), 32768);
}

class LevelMeter : public ::testing::Test {
protected:
    void SetUp() override { meter.resize(42, 174); }
    TVXLevelGraph2 meter;
};

TEST_F(LevelMeter, FillsFromTheLevelWithSnappedOrSmoothTops)
{
    struct Case {
        float level;
        bool smooth;
        QRect fill;
        bool hitTop;
    };
    const Case cases[] = {
        // -6.02 dB: target 129, top 32 snapped to 30.
        {0.5f, false, QRect(5, 35, 8, 131), false},
        {0.5f, true, QRect(5, 37, 8, 129), false},
        {1.0f, false, QRect(5, 5, 8, 161), false},
        // Above full scale: a full column and the over-range mark.
        {32769.0f / 32768, false, QRect(5, 5, 8, 161), true},
        {0.0f, false, QRect(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << (c.smooth ? " smooth" : " segmented"));
        TVXLevelGraph2 m;
        m.resize(42, 174);
        m.SetSmoothLevel(c.smooth);
        m.SetLevelL(c.level);
        m.SetLevelR(c.level);
        const auto step = m.Step();
        EXPECT_EQ(step.left, c.fill);
        EXPECT_EQ(step.right, c.fill.isNull() ? QRect() : c.fill.translated(24, 0));
        EXPECT_EQ(m.HitTopLevel, c.hitTop);
    }
}

TEST_F(LevelMeter, FallsElevenPixelsPerPaintAndNeverDrawsANegativeHeight)
{
    meter.SetLevelL(1.0f);
    meter.Step();
    ASSERT_EQ(meter.ShownLeft(), 161);
    meter.SetLevelL(0.0f);
    int paints = 0;
    int previous = meter.ShownLeft();
    for (;;) {
        const auto step = meter.Step();
        ++paints;
        if (meter.ShownLeft() < previous) {
            EXPECT_EQ(previous - meter.ShownLeft(), 11);
        }
        previous = meter.ShownLeft();
        if (step.left.isEmpty())
            break;
        ASSERT_GT(step.left.height(), 0);
        ASSERT_LT(paints, 100);
    }
    EXPECT_EQ(paints, 15);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(meter.Step().left.isEmpty());
    // A new peak rises at once.
    meter.SetLevelL(0.5f);
    EXPECT_EQ(meter.Step().left, QRect(5, 35, 8, 131));
}

TEST_F(LevelMeter, OverRangeStaysMarkedAfterResetWhileTheBarsEmpty)
{
    meter.SetLevelR(1.5f);
    meter.Step();
    ASSERT_TRUE(meter.HitTopLevel);
    meter.Reset();
    EXPECT_EQ(meter.ShownRight(), 0);
    EXPECT_EQ(meter.RightLev(), 0);
    EXPECT_TRUE(meter.Step().right.isEmpty());
    EXPECT_TRUE(meter.HitTopLevel);
}

TEST(LevelMeterScale, SeparatorsLieInsideTheColumns)
{
    const auto ys = TVXLevelGraph2::SeparatorYs(TLevelMeterGeometry::For(42, 174));
    ASSERT_FALSE(ys.isEmpty());
    EXPECT_EQ(ys.front(), 7);
    EXPECT_EQ(ys.back(), 163);
    EXPECT_EQ(ys.size(), 53);
    for (int y : ys)
        EXPECT_EQ((y - 1) % 3, 0);
}

TEST(LevelMeterScale, LabelsAreThinnedButZeroIsAlwaysShown)
{
    // 161 px over 30 dB with 13 px text: labels at least 19.5 px apart.
    QList<int> shown;
    for (const auto& l : TVXLevelGraph2::ScaleLabels(174, 13, -30, 0))
        shown << l.dB;
    EXPECT_EQ(shown, (QList<int>{0, 4, 8, 12, 16, 20, 24, 28}));

    // A scale above 0 dB shows its top, then only 0 dB and below.
    const auto above = TVXLevelGraph2::ScaleLabels(174, 13, -30, 6);
    ASSERT_GE(above.size(), 2);
    EXPECT_EQ(above[0].dB, 6);
    EXPECT_DOUBLE_EQ(above[0].y, 3.0);
    EXPECT_EQ(above[1].dB, 0);

    EXPECT_TRUE(TVXLevelGraph2::ScaleLabels(174, 13, 0, -10).isEmpty());
}

TEST_F(LevelMeter, PaintsTheLevelColourFromTheBarTopDown)
{
    meter.SetLevelL(0.5f);
    const QImage image = meter.grab().toImage();
    // Row 35 is the fill's top; rows 34 and 37 carry separators.
    const QColor fill = image.pixelColor(8, 36);
    const QColor above = image.pixelColor(8, 33);
    EXPECT_GT(fill.green(), above.green() + 40) << fill.name().toStdString() << " " << above.name().toStdString();
    // The right channel is silent: no level colour in its column.
    EXPECT_LT(image.pixelColor(32, 36).green(), fill.green() - 40);
    // Separator rows are drawn in the frame colour (black by default).
    EXPECT_EQ(image.pixelColor(8, 37), QColor(Qt::black));
}

// A paint of part of the control (the columns whose bars moved) draws there
// exactly what a paint of the whole control draws, bars and face alike.
TEST_F(LevelMeter, APartialPaintDrawsWhatAWholePaintDraws)
{
    meter.SetLevelL(0.5f);
    meter.SetLevelR(0.25f);
    const QImage whole = meter.grab().toImage();
    // The bars have risen: further paints leave them where they are.
    const TLevelMeterGeometry g = TLevelMeterGeometry::For(meter.width(), meter.height());
    for (const QRect& part : {QRect(g.LeftX, 0, g.B, meter.height()), QRect(g.RightX - 2, 20, g.B + 4, 100),
                              QRect(0, 60, meter.width(), 30)}) {
        QImage image(whole.size(), whole.format());
        image.fill(Qt::magenta);
        meter.render(&image, part.topLeft(), QRegion(part), QWidget::RenderFlags());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor want = part.contains(x, y) ? whole.pixelColor(x, y) : QColor(Qt::magenta);
                ASSERT_EQ(image.pixelColor(x, y), want) << "at " << x << "," << y;
            }
    }
}

TEST_F(LevelMeter, TheCachedLookFollowsColourAndRangeChanges)
{
    const QPoint background(21, 172); // between the columns, below the scale
    EXPECT_EQ(meter.grab().toImage().pixelColor(background), QColor(Qt::black));
    meter.BackColor = QColor(10, 20, 30);
    EXPECT_EQ(meter.grab().toImage().pixelColor(background), QColor(10, 20, 30));
    // A range above 0 dB draws the over-range mark; the first level past full
    // scale turns it red.
    meter.SetMaxDB(6);
    meter.grab();
    meter.SetLevelL(2.0f);
    const QImage over = meter.grab().toImage();
    ASSERT_TRUE(meter.HitTopLevel);
    bool red = false;
    for (int y = 0; y < over.height(); ++y)
        red = red || over.pixelColor(4, y) == QColor(255, 0, 0);
    EXPECT_TRUE(red);
}

// A meter shown in a window beside a probe widget. The window paints all its
// pending regions at once, so the probe's paint is the handshake that the
// meter's pending paint, if any, has been done too.
class ShownLevelMeter : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(120, 200);
        meter = new TVXLevelGraph2(&window);
        meter->setGeometry(0, 0, 42, 174);
        probe = new QWidget(&window);
        probe->setGeometry(80, 0, 20, 20);
        meter->installEventFilter(&meterPaints);
        probe->installEventFilter(&probePaints);
        window.show();
        ASSERT_TRUE(kelvoro::test::WaitUntil([&] { return meterPaints.paints > 0 && probePaints.paints > 0; }));
    }

    // The meter's paints in the window's next paint.
    int NextPaints()
    {
        const int meterBefore = meterPaints.paints;
        const int probeBefore = probePaints.paints;
        probe->update();
        EXPECT_TRUE(kelvoro::test::WaitUntil([&] { return probePaints.paints > probeBefore; }));
        return meterPaints.paints - meterBefore;
    }

    QWidget window;
    TVXLevelGraph2* meter = nullptr;
    QWidget* probe = nullptr;
    kelvoro::test::PaintCounter meterPaints;
    kelvoro::test::PaintCounter probePaints;
};

TEST_F(ShownLevelMeter, RepaintsOnlyWhileABarMoves)
{
    meter->SetLevelL(0.5f);
    EXPECT_EQ(NextPaints(), 1);
    // The timer hands in the same level again and again: nothing to paint.
    for (int i = 0; i < 5; ++i) {
        meter->SetLevelL(0.5f);
        meter->SetLevelR(0.0f);
        EXPECT_EQ(NextPaints(), 0);
    }
    // Silence: the bar (129 pixels) falls 11 pixels a paint, so it takes a
    // dozen paints to come down, and then the meter rests.
    int falling = 0;
    for (int i = 0; i < 40; ++i) {
        meter->SetLevelL(0.0f);
        const int paints = NextPaints();
        if (paints == 0)
            break;
        falling += paints;
    }
    EXPECT_GE(falling, 12);
    EXPECT_LE(falling, 15);
    EXPECT_FALSE(meter->BarsMoving());
    meter->SetLevelL(0.0f);
    EXPECT_EQ(NextPaints(), 0);
    // A level too small to move the bar costs no paint either.
    meter->SetLevelR(0.0001f);
    EXPECT_EQ(NextPaints(), 0);
}

// The window's timer hands both levels of a reading at once: a reading that
// moves a bar is painted before the call returns, once, so no update request
// waits in the event loop; a reading that moves nothing paints nothing.
TEST_F(ShownLevelMeter, AReadingThatMovesABarIsPaintedAtOnceAndOnlyOnce)
{
    const auto paintsOf = [&](float left, float right) {
        const int before = meterPaints.paints;
        meter->ShowLevels(left, right);
        return meterPaints.paints - before;
    };
    EXPECT_EQ(paintsOf(0.5f, 0.25f), 1);
    EXPECT_EQ(meter->ShownLeft(), 129);
    EXPECT_EQ(NextPaints(), 0);  // nothing left pending for the loop
    EXPECT_EQ(paintsOf(0.5f, 0.25f), 0);
    // Falling: one paint per reading, each a step of the fall.
    int readings = 0;
    while (paintsOf(0.0f, 0.0f) == 1) {
        ASSERT_LT(++readings, 40);
    }
    EXPECT_GE(readings, 12);
    EXPECT_LE(readings, 15);
    EXPECT_LE(meter->ShownLeft(), 0);
    EXPECT_LE(meter->ShownRight(), 0);
    EXPECT_FALSE(meter->BarsMoving());
}

// Qt's raster engine hands large fills to a pool of helper threads. A meter
// whose two bars move paints the two columns in one go; it must still copy
// them without waking helpers, which would cost more than the copy.
TEST_F(ShownLevelMeter, BothBarsMovingPaintWithoutHelperThreads)
{
    const auto helperThreads = [] { return kelvoro::test::CountThreadsNamed("Thread (pooled)"); };
    const int before = helperThreads();
    int paints = 0;
    for (int i = 0; i < 40; ++i) {
        meter->SetLevelL(i % 2 ? 0.9f : 0.1f);
        meter->SetLevelR(i % 2 ? 0.1f : 0.9f);
        paints += NextPaints();
    }
    EXPECT_EQ(paints, 40);
    EXPECT_EQ(helperThreads(), before);
}

} // namespace
