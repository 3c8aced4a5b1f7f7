#pragma once
// Window, font and DPI routines: giving a window the program's font while
// keeping each control's own size and style differences, pixels per inch of
// the main window's monitor, placing controls beside their labels, centring
// windows and a few small visual helpers. Main thread only.
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

class QLabel;
class QPaintDevice;
class QScreen;
class QWidget;
class QObject;

namespace kelvoro {

// What a static-text label control offers for measuring its caption.
class ILabelControl {
public:
    virtual ~ILabelControl() = default;
    virtual QFont GetFont() const = 0;
    virtual QString GetCaption() const = 0;
};

// Font styles a control has in addition to its window's font.
enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// What SetFormFont keeps per control while it changes a window's font.
struct TFontDiff {
    qreal Sz = 0;       // the control's font size minus the window's, in points
    unsigned FS = 0;    // TFontStyle bits
    QWidget* C = nullptr;
};

// ---- Fonts -----------------------------------------------------------------

// Gives the window (any QWidget; its child controls, not other windows, are
// its components) the new font. Controls with a font of their own keep their
// size difference and extra styles when their font has the window's face (or
// always, with force); controls with another face keep their font when force
// is false. The stereo level meter keeps its font; a link label keeps its
// colour. Anything that is not a widget raises std::invalid_argument
// "SetFormFont: component type is not valid".
void SetFormFont(QObject* form, const QFont& font, bool force);

// SetFormFont with the system's UI font at a character height of
// ScaleDPI(12) pixels, force false.
void SetDefaultFormFont(QWidget* form);

// Scales fonts made for ppi pixels per inch to GetCurrentPPI(): pixel sizes
// are multiplied, then divided and rounded half away from zero; point sizes
// scale by the same ratio. Nothing when ppi equals the current value or is
// not positive.
void ScaleFonts(const QList<QFont*>& fonts, int ppi);

// ---- Pixels per inch -------------------------------------------------------

// The window treated as the main form by GetCurrentPPI and PlaceRightOfLabel:
// the one registered here, else the first top-level QMainWindow.
void SetMainForm(QWidget* form);
QWidget* MainForm();

// The logical pixels per inch of the main form's monitor (without a main
// form, of the primary monitor; without any monitor, 96). Values are cached
// per monitor; the cache's single time stamp is renewed whenever an entry is
// refreshed, and an entry is trusted for 30000 ms after it.
int GetCurrentPPI();

// Qt already scales every widget to its monitor, so pixel values stay as they are.
int ScaleDPI(int value);

// Test seams: the tick source (default GetTickMs) and the monitor query
// (default the screen's logical dots per inch). Passing {} restores the
// default. ClearPPICache empties the cache.
void SetPPITickSourceForTesting(std::function<uint64_t()> tickSource);
void SetPPIQueryForTesting(std::function<int(QScreen*)> query);
void ClearPPICache();

// ---- Placement -------------------------------------------------------------

// Moves control to the label's left + the caption's width (measured with the
// label's font on canvas, else on the main form) + ScaleDPI(6). With
// keepRight the control's right edge stays where it was.
void PlaceRightOfLabel(QLabel* label, QWidget* control, bool keepRight, QPaintDevice* canvas = nullptr);
// The same for a label that implements ILabelControl; anything else is left alone.
void PlaceRightOfLabelControl(QWidget* label, QWidget* control, bool keepRight, QPaintDevice* canvas = nullptr);
// The label's left + its caption's width + ScaleDPI(gap).
int GetLabelRight(QLabel* label, int gap);
void SetControlsLeft(const QList<QWidget*>& controls, int left);

// Centres the window on the monitor; without a monitor, inside the primary
// monitor's work area, never above or left of it.
void CenterFormOnMonitor(QWidget* form, QScreen* monitor);
// A window that lies on no monitor is centred on the primary monitor.
void EnsureFormOnScreen(QWidget* form);
// Moves the window, its frame included, into the work area of the monitor
// it lies most on (the primary one when none), and makes it smaller when it
// is larger than that area. A window the window manager has not framed yet
// is given room for a title bar.
void KeepFormInWorkArea(QWidget* form);
// How wide the window must be for the window manager to show its whole
// title: the title as the desktop shows it (Qt adds the program's display
// name after a dash unless the title ends with it), in bold, and room for
// the title bar's icon and buttons.
int TitleBarWidth(const QWidget* window);

// ---- Other -----------------------------------------------------------------

// Every "&" doubled, so a caption shows it instead of marking a shortcut key.
QString EscapeAmpersands(const QString& s);
// 0.2126 × red + 0.7152 × green + 0.0722 × blue, from 0 to 255.
double ColorLuminance(const QColor& color);
// Opens the help page with the desktop's handler; false when that fails.
bool ShowHelpFile(const QString& fileName);

} // namespace kelvoro
