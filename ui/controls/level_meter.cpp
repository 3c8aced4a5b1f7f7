#include "ui/controls/level_meter.h"

#include "core/gui/window_utils.h"

#include <QBackingStore>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kelvoro {

namespace {

// Rounds to the nearest integer, a half going to the even neighbour.
int RoundEven(double x)
{
    return int(std::nearbyint(x));
}

// Blend of both gradients: the share of the bottom colour at i/9 from the top.
constexpr double kBlend[10] = {0, 0.7, 0.7, 0.8, 0.9, 0.9, 0.9, 1, 1, 1};

QLinearGradient ColumnGradient(const QRect& r, const QColor& top, const QColor& bottom)
{
    QLinearGradient g(0, r.top(), 0, r.top() + r.height());
    for (int i = 0; i < 10; ++i) {
        const double f = kBlend[i];
        g.setColorAt(i / 9.0, QColor(RoundEven(top.red() + (bottom.red() - top.red()) * f),
                                     RoundEven(top.green() + (bottom.green() - top.green()) * f),
                                     RoundEven(top.blue() + (bottom.blue() - top.blue()) * f)));
    }
    g.setSpread(QGradient::ReflectSpread);
    return g;
}

} // namespace

TLevelMeterGeometry TLevelMeterGeometry::For(int width, int height)
{
    TLevelMeterGeometry g;
    g.M = ScaleDPI(5);
    g.H = ((height - 2 * g.M) / ScaleDPI(3)) * ScaleDPI(3) - ScaleDPI(1);
    g.F = RoundEven(g.H / 15.0);
    g.B = RoundEven((width - 2 * g.M) / 4.0);
    g.LeftX = g.M;
    g.RightX = width - g.M - g.B;
    return g;
}

TVXLevelGraph2::TVXLevelGraph2(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(sizeHint());
}

void TVXLevelGraph2::SetLevelL(float value)
{
    FLevelL = value;
    FLeftLev = LevelToInt(value);
    UpdateBars();
}

void TVXLevelGraph2::SetLevelR(float value)
{
    FLevelR = value;
    FRightLev = LevelToInt(value);
    UpdateBars();
}

bool TVXLevelGraph2::ShowLevels(float left, float right)
{
    FLevelL = left;
    FLeftLev = LevelToInt(left);
    FLevelR = right;
    FRightLev = LevelToInt(right);
    // Painting now spares the event loop a posted update request (a wake-up
    // of its own, and a pass through the loop) on every tick of the timer.
    const QRegion dirty = DirtyBars();
    if (dirty.isEmpty())
        return false;
    repaint(dirty);
    return true;
}

void TVXLevelGraph2::UpdateBars()
{
    if (const QRegion dirty = DirtyBars(); !dirty.isEmpty())
        update(dirty);
}

QRegion TVXLevelGraph2::DirtyBars() const
{
    // The first level above full scale turns the over-range mark red: all of
    // the control changes.
    if (!HitTopLevel && (FLeftLev > kFullScale || FRightLev > kFullScale))
        return QRegion(rect());
    // Otherwise only a column whose bar rises or still falls is repainted; a
    // steady level costs no paint at all.
    const TLevelMeterGeometry g = TLevelMeterGeometry::For(width(), height());
    QRegion dirty;
    if (ColumnMoves(FLeftLev, FLL, g))
        dirty += QRect(g.LeftX, g.M, g.B, g.H);
    if (ColumnMoves(FRightLev, FRL, g))
        dirty += QRect(g.RightX, g.M, g.B, g.H);
    return dirty;
}

bool TVXLevelGraph2::ColumnMoves(int level, int shown, const TLevelMeterGeometry& g) const
{
    // Heights below the column's foot or above its top look the same: a bar
    // that only moves out there has nothing to show.
    const auto visible = [&](int h) { return std::clamp(h, 0, std::max(g.H, 0)); };
    return visible(TargetHeight(level, g.H, FBottomDB, FMaxDB)) != visible(shown);
}

bool TVXLevelGraph2::BarsMoving() const
{
    const TLevelMeterGeometry g = TLevelMeterGeometry::For(width(), height());
    return ColumnMoves(FLeftLev, FLL, g) || ColumnMoves(FRightLev, FRL, g);
}

void TVXLevelGraph2::SetBottomDB(int dB)
{
    FBottomDB = dB;
    update();
}

void TVXLevelGraph2::SetMaxDB(int dB)
{
    FMaxDB = dB;
    update();
}

void TVXLevelGraph2::SetSmoothLevel(bool smooth)
{
    FSmooth = smooth;
    update();
}

void TVXLevelGraph2::Reset()
{
    FLeftLev = FRightLev = 0;
    FLL = FRL = 0;
    update();
}

int TVXLevelGraph2::LevelToInt(float value)
{
    const double scaled = double(value) * kFullScale;
    if (!(scaled > -2e9 && scaled < 2e9))  // also NaN
        return scaled > 0 ? 2000000000 : 0;
    return RoundEven(scaled);
}

float TVXLevelGraph2::LevelToDB(int level, int bottomDB)
{
    if (level == 0)
        return float(bottomDB - 1);
    return 20.0f * std::log10(float(std::abs(level)) / float(kFullScale));
}

int TVXLevelGraph2::TargetHeight(int level, int H, int bottomDB, int maxDB)
{
    const float dB = LevelToDB(level, bottomDB);
    const int range = bottomDB - maxDB;
    if (range == 0)  // a scale without range: full above its one value, empty below
        return dB >= float(maxDB) ? H : 0;
    return H - RoundEven(double((dB - float(maxDB)) * float(H) / float(range)));
}

int TVXLevelGraph2::NextShownHeight(int shown, int target, int fall)
{
    return target >= shown ? target : shown - fall;
}

QRect TVXLevelGraph2::FillRect(int x, int shown, const TLevelMeterGeometry& g, bool smooth)
{
    int top = std::max(0, g.H - shown);
    if (!smooth)
        top = (top / ScaleDPI(3)) * ScaleDPI(3);
    if (g.H - top <= 0)
        return {};
    return {x, g.M + top, g.B, g.H - top};
}

QList<int> TVXLevelGraph2::SeparatorYs(const TLevelMeterGeometry& g)
{
    QList<int> ys;
    const int pitch = 1 + ScaleDPI(2);
    const int n = RoundEven(double(g.H) / pitch);
    for (int i = 0; i <= n + 3; ++i) {
        const int y = ScaleDPI(1) + pitch * i;
        if (y > g.M && y <= g.H + ScaleDPI(3))
            ys << y;
    }
    return ys;
}

QList<TLevelScaleLabel> TVXLevelGraph2::ScaleLabels(int height, int textHeight, int bottomDB, int maxDB)
{
    QList<TLevelScaleLabel> labels;
    const int range = std::abs(bottomDB - maxDB);
    double lastY = -100;
    for (int d = maxDB; d >= bottomDB; --d) {
        if (d != maxDB && d > 0)
            continue;
        const double y = range == 0 ? 3.0 : float(std::abs(d - maxDB)) * float(height - textHeight) / float(range) + 3.0f;
        if (y - lastY > 1.5 * textHeight || d == 0) {
            labels << TLevelScaleLabel{std::abs(d), y};
            lastY = y;
        }
    }
    return labels;
}

TVXLevelGraph2::TPaintStep TVXLevelGraph2::Step()
{
    const TLevelMeterGeometry g = TLevelMeterGeometry::For(width(), height());
    if (FLeftLev > kFullScale || FRightLev > kFullScale)
        HitTopLevel = true;
    FLL = NextShownHeight(FLL, TargetHeight(FLeftLev, g.H, FBottomDB, FMaxDB), g.F);
    FRL = NextShownHeight(FRL, TargetHeight(FRightLev, g.H, FBottomDB, FMaxDB), g.F);
    return {FillRect(g.LeftX, FLL, g, FSmooth), FillRect(g.RightX, FRL, g, FSmooth)};
}

void TVXLevelGraph2::PaintFace(QPainter& p, bool lit) const
{
    const int W = width();
    const int Ht = height();
    const TLevelMeterGeometry g = TLevelMeterGeometry::For(W, Ht);
    p.setRenderHint(QPainter::Antialiasing, false);

    p.fillRect(rect(), BackColor);
    p.setPen(QPen(FrameColor, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, W - ScaleDPI(1), Ht - ScaleDPI(1));

    const int I = BackgroundLevelIntensity & 0xFF;
    const QRect leftColumn(g.LeftX, g.M, g.B, g.H);
    const QRect rightColumn(g.RightX, g.M, g.B, g.H);
    const QLinearGradient background = ColumnGradient(leftColumn, QColor(I, 0, 0), QColor(0, I, 0));
    p.fillRect(leftColumn, background);
    p.fillRect(rightColumn, background);

    if (lit) {
        const QLinearGradient level =
            ColumnGradient(QRect(g.M, g.M - 1, g.B, g.H), QColor(255, 50, 50), QColor(0, 255, 0));
        for (const QRect& r : {FillRect(g.LeftX, g.H, g, true), FillRect(g.RightX, g.H, g, true)}) {
            if (!r.isEmpty())
                p.fillRect(r, level);
        }
    }

    p.setPen(QPen(LevelFrameColor, 0));
    if (!FSmooth) {
        for (int y : SeparatorYs(g)) {
            p.drawLine(g.M, y, g.M + g.B, y);
            p.drawLine(W - g.M, y, W - g.M - g.B, y);
        }
    }
    p.drawRect(g.M - 1, g.M - 1, g.B + 1, g.H + 1);
    p.drawRect(W - g.M - g.B - 1, g.M - 1, g.B + 1, g.H + 1);

    // The scale between the columns.
    QFont scaleFont = font();
    p.setFont(scaleFont);
    p.setPen(ScaleColor());
    const int T = int(QFontMetricsF(scaleFont).boundingRect(QStringLiteral("1")).height()) + 2;
    const double labelX = g.M + g.B - ScaleDPI(4);
    const double labelW = W - 2 * g.M - 2 * g.B + ScaleDPI(8);
    for (const TLevelScaleLabel& label : ScaleLabels(Ht, T, FBottomDB, FMaxDB))
        p.drawText(QRectF(labelX, label.y, labelW, ScaleDPI(10)), Qt::AlignCenter, QString::number(label.dB));
    if (FMaxDB > 0 && FBottomDB <= 0) {
        const int range = FBottomDB - FMaxDB;
        int y0 = RoundEven(double(-FMaxDB) * g.H / range);
        y0 = (y0 / 3) * 3 + ScaleDPI(3);
        p.setPen(QPen(HitTopLevel ? QColor(255, 0, 0) : QColor(0, 255, 0), 0));
        p.drawLine(g.M - 1, y0, g.M + g.B, y0);
        p.drawLine(W - g.M, y0, W - g.M - g.B - 1, y0);
    }
}

QColor TVXLevelGraph2::ScaleColor() const
{
    return FontColor.isValid() ? FontColor : palette().color(QPalette::WindowText);
}

void TVXLevelGraph2::RefreshFaces()
{
    // Faces in another format than the back buffer would be converted whole
    // for each paint, on the raster engine's thread pool.
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (QBackingStore* store = backingStore())
        if (const auto* buffer = dynamic_cast<const QImage*>(store->paintDevice()))
            format = buffer->format();
    const qreal dpr = devicePixelRatioF();
    const TFaceKey key{size(),    dpr,      BackColor, FrameColor, LevelFrameColor, ScaleColor(), font(),
                       BackgroundLevelIntensity, HitTopLevel, FSmooth, FBottomDB, FMaxDB, format};
    if (key == FFaceKey && !FDark.isNull())
        return;
    FFaceKey = key;
    for (bool lit : {false, true}) {
        QImage face(size() * dpr, format);
        face.setDevicePixelRatio(dpr);
        QPainter p(&face);
        PaintFace(p, lit);
        p.end();
        (lit ? FLit : FDark) = face;
    }
}

void TVXLevelGraph2::paintEvent(QPaintEvent* event)
{
    // The scale, frames and separators change only with the size, the colours
    // and the range: both looks of the control (bars dark and bars fully lit)
    // are drawn once, and a paint copies, rectangle by rectangle of the update
    // region (the columns whose bars moved), the dark look and the lit part
    // of each bar. Each rectangle is drawn under a clip of its own: under the
    // clip of a region of several rectangles the raster engine fills span by
    // span and hands tall fills to its thread pool, waking several threads
    // for each paint of a moving meter, where a rectangle is a plain copy.
    const TPaintStep step = Step();
    RefreshFaces();
    const qreal dpr = FDark.devicePixelRatio();
    const auto source = [dpr](const QRect& r) {
        return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
    };
    QPainter p(this);
    for (const QRect& r : event->region()) {
        p.setClipRect(r);
        p.drawImage(QRectF(r), FDark, source(r));
        for (const QRect& bar : {step.left, step.right}) {
            const QRect lit = bar & r;
            if (!lit.isEmpty())
                p.drawImage(QRectF(lit), FLit, source(lit));
        }
    }
}

} // namespace kelvoro
