/*
 * Paints tag chips into small in-memory images and checks single pixels, so no window is needed.
 * The cell tests share one painting helper and two measuring helpers, which work out where a chip
 * must land from the same application font the painting is given. The last test drives the list
 * delegate with a hand-built style option and a one-row model instead.
 */
#include "tags/gui/tag_chips.h"

#include "core/settings/shared/base_types.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

using namespace kelvoro;

namespace {

// No chip or text colour used in these tests is magenta, so a pixel that still holds it was left
// alone by the painting.
constexpr QRgb kCellBackground = qRgb(255, 0, 255);
// Tag colours keep red in the low byte and blue in the high one, the reverse of QRgb; that is why
// 0x0000FF is red here.
const int kRed = 0x0000FF;
const int kBlue = 0xFF0000;

// Draws a track's tags into a cell of the given width on a magenta background.
QImage Cell(int width, const QString& tags, const TPMTrackTags& master)
{
    QImage image(width, 30, QImage::Format_RGB32);
    image.fill(kCellBackground);
    QPainter painter(&image);
    TPMTagChips::PaintTagsCell(painter, image.rect(), QApplication::font(), Qt::black, tags, master);
    return image;
}

int Advance(const QString& name) { return QFontMetrics(QApplication::font()).horizontalAdvance(' ' + name + ' '); }
// The chip is as high as the font and centred in the 30-pixel cell of Cell: a font height of 16
// gives (30 - 16) / 2 = 7.
int ChipTop() { return (30 - QFontMetrics(QApplication::font()).height()) / 2; }

TEST(TagChipsTest, ChipTextIsWhiteOnDarkAndBlackOnLight)
{
    const struct {
        int back;
        int text;
    } cases[] = {{0x202020, clWhite}, {0xFFFFFF, clBlack}, {kRed, clWhite}, {0x00FF00, clBlack}, {kBlue, clWhite}};
    for (const auto& c : cases)
        EXPECT_EQ(TPMTagChips::GetTrackTagFontColor(c.back), c.text) << std::hex << c.back;
    EXPECT_EQ(TPMTagChips::ToQColor(kRed), QColor(255, 0, 0));
}

TEST(TagChipsTest, ChipsFollowTheMasterOrderOnTheCellsOwnBackground)
{
    const TPMTrackTags master{{QStringLiteral("a"), kRed}, {QStringLiteral("b"), kBlue}};
    const QImage image = Cell(200, QStringLiteral("b\tx\ta"), master);
    const int y = ChipTop() + 1;
    const int aLeft = 4;
    const int bLeft = aLeft + Advance(QStringLiteral("a")) + 4;
    // One pixel into the chip lies in the leading space of its text, so the sample meets
    // background and not a glyph.
    EXPECT_EQ(image.pixel(aLeft + 1, y), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(bLeft - 2, y), kCellBackground);
    EXPECT_EQ(image.pixel(bLeft + 1, y), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(bLeft + Advance(QStringLiteral("b")) + 2, y), kCellBackground); // x is not drawn
    EXPECT_EQ(image.pixel(1, 1), kCellBackground);
}

TEST(TagChipsTest, AChipThatDoesNotFitEndsTheRowWithDots)
{
    const TPMTrackTags master{{QStringLiteral("first"), kRed}, {QStringLiteral("second"), kBlue}};
    const int afterFirst = 4 + Advance(QStringLiteral("first"));
    // One pixel less than both chips need, so the second one just fails to fit.
    const QImage image = Cell(afterFirst + 4 + Advance(QStringLiteral("second")) - 1, QStringLiteral("first\tsecond"),
                              master);
    EXPECT_EQ(image.pixel(5, ChipTop() + 1), qRgb(255, 0, 0));
    int dark = 0;
    for (int x = afterFirst; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QRgb p = image.pixel(x, y);
            EXPECT_NE(p, qRgb(0, 0, 255)) << "the second chip was drawn";
            // The dots are painted in the black passed to Cell. Magenta has a grey value of 127,
            // so bare background is not counted.
            dark += qGray(p) < 60;
        }
    }
    EXPECT_GT(dark, 0) << "no \"...\" after the first chip";
}

TEST(TagChipsTest, ChipTextTakesTheColourTheBackgroundCalls)
{
    for (const int back : {0x202020, 0xFFFFFF}) {
        const TPMTrackTags master{{QStringLiteral("WWW"), back}};
        const QImage image = Cell(200, QStringLiteral("WWW"), master);
        const QColor want = TPMTagChips::ToQColor(TPMTagChips::GetTrackTagFontColor(back));
        int text = 0;
        const int h = QFontMetrics(QApplication::font()).height();
        for (int x = 4; x < 4 + Advance(QStringLiteral("WWW")); ++x) {
            // Antialiasing blends the glyph edges, so a pixel counts as text when its grey value
            // is within 60 of the wanted one. The two backgrounds are more than 200 away from
            // their text colour.
            for (int y = ChipTop(); y < ChipTop() + h; ++y)
                text += std::abs(qGray(image.pixel(x, y)) - qGray(want.rgb())) < 60;
        }
        EXPECT_GT(text, 20) << std::hex << back;
    }
}

TEST(TagListDelegateTest, TheCurrentRowIsFilledFramedAndShowsItsChip)
{
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("Jazz"));
    item->setData(kRed, Qt::UserRole);
    model.appendRow(item);
    TTagListDelegate delegate(TTagsImageParams{QIcon(), QIcon(), clWhite}, clNone);

    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 150, 24);
    option.font = QApplication::font();
    option.palette = QApplication::palette();
    // The focus flag alone, without State_Selected, marks the row as current.
    option.state = QStyle::State_Enabled | QStyle::State_HasFocus;
    QImage image(150, 24, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    EXPECT_EQ(image.pixel(3, 1), qRgb(255, 0, 0));            // the chip, at the label's left
    EXPECT_EQ(image.pixel(140, 5), qRgb(0xF0, 0xF0, 0xF0));   // the current row's fill
    EXPECT_EQ(image.pixel(1, 0), qRgb(0x64, 0x64, 0x64));     // its frame
    EXPECT_EQ(image.pixel(149, 23), option.palette.color(QPalette::Base).rgb());
}

} // namespace
