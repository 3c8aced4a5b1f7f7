#pragma once
// TVXLevelGraph2: the stereo peak meter. Two vertical bars (left and right)
// with a dB scale between them. A bar rises at once to a new peak and falls
// back by a fixed number of pixels per paint; in the default segmented look
// the bar tops snap to a 3-pixel grid and thin separator lines make the bars
// look like LED columns. Levels are linear, 1.0 = full scale; a level above
// full scale is remembered in HitTopLevel for the life of the control.
// Main thread only: the setters are called by the main window's timer.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace kelvoro {

// The meter's geometry for a control of width × height pixels.
struct TLevelMeterGeometry {
    int M = 0;  // margin
    int H = 0;  // bar height
    int F = 0;  // fall per paint
    int B = 0;  // bar width
    int LeftX = 0;
    int RightX = 0;

    static TLevelMeterGeometry For(int width, int height);
};

// One label of the dB scale: the number shown (|dB|) and its top.
struct TLevelScaleLabel {
    int dB = 0;
    double y = 0;
};

class TVXLevelGraph2 : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFullScale = 32768;

    explicit TVXLevelGraph2(QWidget* parent = nullptr);

    // Levels, 1.0 = full scale. A change repaints the columns whose bars move;
    // a level that leaves the bars where they are costs no paint.
    float LevelL() const { return FLevelL; }
    float LevelR() const { return FLevelR; }
    void SetLevelL(float value);
    void SetLevelR(float value);
    // Both levels of one reading, for a timer that reads the meter: the
    // columns whose bars move are painted before this returns, in one paint,
    // rather than in a paint the event loop runs later. A reading that
    // leaves the bars where they are costs no paint. True when a bar moved.
    bool ShowLevels(float left, float right);
    // The levels in 1/32768 of full scale (32768 = 0 dBFS).
    int LeftLev() const { return FLeftLev; }
    int RightLev() const { return FRightLev; }
    // The bar heights shown at the last paint, in pixels.
    int ShownLeft() const { return FLL; }
    int ShownRight() const { return FRL; }

    int BottomDB() const { return FBottomDB; }
    int MaxDB() const { return FMaxDB; }
    void SetBottomDB(int dB);
    void SetMaxDB(int dB);

    // Continuous bars without segments.
    bool SmoothLevel() const { return FSmooth; }
    void SetSmoothLevel(bool smooth);

    // Colours; they take effect at the next paint.
    QColor BackColor = Qt::black;
    QColor FrameColor = Qt::black;
    QColor LevelFrameColor = Qt::black;
    // Kept with the other colours; the bars are drawn in their fixed gradient.
    QColor GradLow = QColor(0, 255, 0);
    QColor GradHigh = QColor(255, 0, 0);
    // The colour of the scale numbers; invalid means the palette's window text.
    QColor FontColor;
    // Brightness (0-255) of the dim background columns.
    int BackgroundLevelIntensity = 170;
    // Set for good once a level above full scale has been painted.
    bool HitTopLevel = false;

    // True while a paint would still move a bar (a new level, a falling peak).
    bool BarsMoving() const;

    // Empties both bars at the next paint (HitTopLevel stays).
    void Reset();

    // What one paint does to the bars: the new shown heights (rise at once,
    // fall by F) and the rectangles filled with the level colour (empty when
    // nothing is drawn). Called by the paint event.
    struct TPaintStep {
        QRect left;
        QRect right;
    };
    TPaintStep Step();

    // The rules behind Step and the scale, for a given geometry.
    static int LevelToInt(float value);
    static float LevelToDB(int level, int bottomDB);
    static int TargetHeight(int level, int H, int bottomDB, int maxDB);
    static int NextShownHeight(int shown, int target, int fall);
    static QRect FillRect(int x, int shown, const TLevelMeterGeometry& g, bool smooth);
    static QList<int> SeparatorYs(const TLevelMeterGeometry& g);
    static QList<TLevelScaleLabel> ScaleLabels(int height, int textHeight, int bottomDB, int maxDB);

    QSize sizeHint() const override { return {42, 174}; }
    QSize minimumSizeHint() const override { return {30, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the cached looks depend on.
    struct TFaceKey {
        QSize size;
        qreal dpr = 0;
        QColor back, frame, levelFrame, scale;
        QFont font;
        int intensity = 0;
        bool hitTop = false;
        bool smooth = false;
        int bottomDB = 0;
        int maxDB = 0;
        QImage::Format format = QImage::Format_Invalid;
        bool operator==(const TFaceKey&) const = default;
    };

    // The region a paint must cover for the bars to show the levels: the
    // whole control the first time a level passes full scale, else the
    // columns whose bars move (empty when none does).
    QRegion DirtyBars() const;
    void UpdateBars();
    // Whether a paint would change what a column shows.
    bool ColumnMoves(int level, int shown, const TLevelMeterGeometry& g) const;
    QColor ScaleColor() const;
    // Draws the whole control with both bars dark or fully lit.
    void PaintFace(QPainter& p, bool lit) const;
    void RefreshFaces();

    TFaceKey FFaceKey;
    // In the format of the window's back buffer, so a paint is a plain copy.
    QImage FDark;
    QImage FLit;
    float FLevelL = 0;
    float FLevelR = 0;
    int FLeftLev = 0;
    int FRightLev = 0;
    int FLL = 0;
    int FRL = 0;
    int FBottomDB = -30;
    int FMaxDB = 0;
    bool FSmooth = false;
};

} // namespace kelvoro
