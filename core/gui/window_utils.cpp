/*
 * Changes a form's font together with its controls' fonts, finds the pixels per inch of the main
 * form's screen, and places controls and windows, with a few small text, colour and help functions
 * beside them. SetFormFont records how each control differs from the form before it touches the
 * form, then rebuilds the control fonts from those differences. GetCurrentPPI takes its screen
 * from MainForm and keeps its answers in a cache shared by the whole process, and ScaleFonts
 * builds on it. The window placement functions measure with the frame included, so the title bar
 * counts.
 */
#include "core/gui/window_utils.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace kelvoro {

namespace {

// a × b / c rounded half away from zero.
int MulDivRound(int a, int b, int c)
{
    // Working in double keeps a × b from overflowing int; c must not be zero. 16 × 96 / 120 is
    // 12.8 and gives 13.
    return int(std::llround(double(a) * double(b) / double(c)));
}

qreal PointSizeOf(const QFont& f)
{
    if (f.pointSizeF() > 0)
        return f.pointSizeF();
    // Converted at a fixed 96 dots per inch, whatever the screen has, so 16 pixels count as 12
    // points. SetFormFont converts back with the same ratio.
    if (f.pixelSize() > 0)
        return f.pixelSize() * 72.0 / 96.0;
    return 0;
}

unsigned StylesOf(const QFont& f)
{
    unsigned s = 0;
    if (f.bold())
        s |= fsBold;
    if (f.italic())
        s |= fsItalic;
    if (f.underline())
        s |= fsUnderline;
    if (f.strikeOut())
        s |= fsStrikeOut;
    return s;
}

// The widgets placed on a window, depth first, without other windows and
// what they hold.
void CollectControls(QWidget* parent, QList<QWidget*>& out)
{
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow())
            continue;
        out << w;
        CollectControls(w, out);
    }
}

// The class's own name, without its namespace.
bool IsClass(const QWidget* w, const char* name)
{
    // This is the object's actual class, so a class derived from the named one does not match.
    const char* className = w->metaObject()->className();
    if (const char* colon = std::strrchr(className, ':'))
        className = colon + 1;
    return qstrcmp(className, name) == 0;
}

// The colour a link label shows its text in.
QColor LinkColor(QWidget* w)
{
    // SetLinkColor makes the same choice between property and palette, so a colour read here goes
    // back to where it came from.
    const QVariant v = w->property("textColor");
    if (v.isValid() && v.canConvert<QColor>())
        return v.value<QColor>();
    return w->palette().color(QPalette::WindowText);
}

void SetLinkColor(QWidget* w, const QColor& c)
{
    const QVariant v = w->property("textColor");
    if (v.isValid() && v.canConvert<QColor>()) {
        w->setProperty("textColor", c);
        return;
    }
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

} // namespace

// ---- Fonts -----------------------------------------------------------------

void SetFormFont(QObject* form, const QFont& font, bool force)
{
    // A null form fails the cast too and throws.
    auto* window = qobject_cast<QWidget*>(form);
    if (!window)
        throw std::invalid_argument("SetFormFont: component type is not valid");

    const QFont formFont = window->font();
    // Taken before the form's font changes, because the differences below are measured against the
    // old font.
    const qreal formSize = PointSizeOf(formFont);
    const unsigned formStyles = StylesOf(formFont);

    QList<QWidget*> controls;
    CollectControls(window, controls);

    QList<TFontDiff> diffs;
    QList<QPair<QWidget*, QFont>> kept;  // own fonts that stay as they are
    for (QWidget* c : controls) {
        if (!c->testAttribute(Qt::WA_SetFont))
            continue;  // follows its parent's font
        const QFont own = c->font();
        // Without force only controls in the form's own font family are adapted. TVXLevelGraph2
        // keeps its font even with force.
        if (!IsClass(c, "TVXLevelGraph2") && (force || own.family() == formFont.family())) {
            TFontDiff d;
            // A 12 point control on a 9 point form gets Sz 3; with a new form font of 10 points it
            // ends up at 13.
            d.Sz = PointSizeOf(own) - formSize;
            // Only styles the control has beyond the form's are kept. A plain control on a bold
            // form records nothing and takes the new font's styles.
            d.FS = StylesOf(own) & ~formStyles;
            d.C = c;
            diffs << d;
        } else {
            // Qt merges a control's own font with its parent's for every
            // property the own font leaves open; pin all of them so the
            // control really keeps its font.
            QFont pinned = own;
            pinned.setResolveMask(QFont::AllPropertiesResolved);
            kept << qMakePair(c, pinned);
        }
    }

    // Qt passes the new font down to the children, so the kept and adapted fonts must be set after
    // this call.
    window->setFont(font);

    for (const auto& k : kept)
        k.first->setFont(k.second);

    const bool pixelSized = font.pixelSize() > 0;
    for (const TFontDiff& d : diffs) {
        // A link's colour is read before its font is set and written back afterwards, so the font
        // change cannot alter it.
        const bool isLink = IsClass(d.C, "TVXURLLabel");
        const QColor linkColor = isLink ? LinkColor(d.C) : QColor();
        QFont f = font;
        // Sz is in points: with a 12 pixel form font, Sz 3 adds 4 pixels and gives 16. The floor
        // of 1 is there because Qt rejects pixel sizes of zero or less. In points, a sum that is
        // not positive leaves the form's size.
        if (pixelSized)
            f.setPixelSize(std::max(1, int(std::lround(font.pixelSize() + d.Sz * 96.0 / 72.0))));
        else if (PointSizeOf(font) + d.Sz > 0)
            f.setPointSizeF(PointSizeOf(font) + d.Sz);
        if (d.FS & fsBold)
            f.setBold(true);
        if (d.FS & fsItalic)
            f.setItalic(true);
        if (d.FS & fsUnderline)
            f.setUnderline(true);
        if (d.FS & fsStrikeOut)
            f.setStrikeOut(true);
        f.setResolveMask(QFont::AllPropertiesResolved);
        d.C->setFont(f);
        if (isLink)
            SetLinkColor(d.C, linkColor);
    }
}

void SetDefaultFormFont(QWidget* form)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // ScaleDPI returns its argument, so this comes to 12 pixels.
    f.setPixelSize(-ScaleDPI(-12));
    SetFormFont(form, f, false);
}

void ScaleFonts(const QList<QFont*>& fonts, int ppi)
{
    const int current = GetCurrentPPI();
    // ppi is the resolution the sizes were chosen for: from 96 to a current 144, 12 pixels become
    // 18. The fonts are changed in place, so a second call would scale them again.
    if (ppi <= 0 || ppi == current)
        return;
    for (QFont* f : fonts) {
        if (!f)
            continue;
        if (f->pixelSize() > 0)
            f->setPixelSize(std::max(1, MulDivRound(f->pixelSize(), current, ppi)));
        else if (f->pointSizeF() > 0)
            f->setPointSizeF(f->pointSizeF() * current / ppi);
    }
}

// ---- Pixels per inch -------------------------------------------------------

namespace {

struct PPICache {
    std::map<QScreen*, int> values;
    uint64_t stamp = 0;
    // While tick and query are empty, GetTickMs and the screen's own logical dots per inch are
    // used.
    std::function<uint64_t()> tick;
    std::function<int(QScreen*)> query;
    bool watchingScreens = false;
};

PPICache& Cache()
{
    static PPICache cache;
    return cache;
}

// QPointer turns null when the form is destroyed, so MainForm falls back to its search and does
// not return a dangling pointer.
QPointer<QWidget>& RegisteredMainForm()
{
    static QPointer<QWidget> form;
    return form;
}

uint64_t CacheTick()
{
    auto& c = Cache();
    return c.tick ? c.tick() : GetTickMs();
}

int QueryPPI(QScreen* s)
{
    auto& c = Cache();
    return c.query ? c.query(s) : int(std::lround(s->logicalDotsPerInch()));
}

} // namespace

void SetMainForm(QWidget* form) { RegisteredMainForm() = form; }

QWidget* MainForm()
{
    if (QWidget* w = RegisteredMainForm().data())
        return w;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w))
            return w;
    }
    return nullptr;
}

int GetCurrentPPI()
{
    QScreen* screen = nullptr;
    if (QWidget* form = MainForm())
        screen = form->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96;

    PPICache& c = Cache();
    // Connected once for the process, and put off while there is no application object to connect
    // to.
    if (!c.watchingScreens && qApp) {
        // A removed screen's address may be reused by the next one.
        QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp,
                         [](QScreen* s) { Cache().values.erase(s); });
        c.watchingScreens = true;
    }
    const uint64_t now = CacheTick();
    const auto it = c.values.find(screen);
    // An answer is reused for up to 30000 ticks. The subtraction is unsigned, so a tick source
    // that steps back gives a huge difference and forces a new query.
    if (it != c.values.end() && now - c.stamp <= 30000)
        return it->second;
    const int ppi = QueryPPI(screen);
    c.values[screen] = ppi;
    c.stamp = now;
    return ppi;
}

// The identity: distances passed through it are used as they are, whatever GetCurrentPPI returns.
int ScaleDPI(int value) { return value; }

void SetPPITickSourceForTesting(std::function<uint64_t()> tickSource) { Cache().tick = std::move(tickSource); }

// Answers already cached stay in use after a new query is set until they expire or ClearPPICache
// drops them. ClearPPICache in turn leaves the tick source and the query in place.
void SetPPIQueryForTesting(std::function<int(QScreen*)> query) { Cache().query = std::move(query); }

void ClearPPICache()
{
    Cache().values.clear();
    Cache().stamp = 0;
}

// ---- Placement -------------------------------------------------------------

namespace {

void PlaceRightOf(QWidget* label, const QFont& font, const QString& caption, QWidget* control, bool keepRight,
                  QPaintDevice* canvas)
{
    if (!label || !control)
        return;
    // The width of a text depends on the device's resolution, so it is measured on the canvas if
    // given, else on the main form.
    QPaintDevice* device = canvas ? canvas : MainForm();
    const int textWidth = device ? QFontMetrics(font, device).horizontalAdvance(caption)
                                 : QFontMetrics(font).horizontalAdvance(caption);
    // The label's x is used as the control's x, so both must have the same parent.
    const int newLeft = label->x() + textWidth + ScaleDPI(6);
    if (keepRight) {
        // Keeps the right edge: a control at 100 that is 200 wide and moves to 130 becomes 170
        // wide and still ends at 300.
        const int newWidth = control->width() + control->x() - newLeft;
        control->setGeometry(newLeft, control->y(), newWidth, control->height());
    } else {
        control->move(newLeft, control->y());
    }
}

} // namespace

void PlaceRightOfLabel(QLabel* label, QWidget* control, bool keepRight, QPaintDevice* canvas)
{
    if (!label)
        return;
    PlaceRightOf(label, label->font(), label->text(), control, keepRight, canvas);
}

void PlaceRightOfLabelControl(QWidget* label, QWidget* control, bool keepRight, QPaintDevice* canvas)
{
    // A null label fails the cast as well, so this one test covers both cases.
    const auto* lc = dynamic_cast<const ILabelControl*>(label);
    if (!lc)
        return;
    PlaceRightOf(label, lc->GetFont(), lc->GetCaption(), control, keepRight, canvas);
}

// Measures to the end of the text, not to the widget's right edge, which may lie elsewhere. label
// must not be null.
int GetLabelRight(QLabel* label, int gap)
{
    return label->x() + QFontMetrics(label->font(), label).horizontalAdvance(label->text()) + ScaleDPI(gap);
}

void SetControlsLeft(const QList<QWidget*>& controls, int left)
{
    for (QWidget* c : controls) {
        if (c)
            c->move(left, c->y());
    }
}

void CenterFormOnMonitor(QWidget* form, QScreen* monitor)
{
    if (!form)
        return;
    const QSize size = form->frameGeometry().size();
    if (monitor) {
        // A given monitor counts with its whole area, task bars included, and the position is not
        // clamped.
        const QRect g = monitor->geometry();
        form->move(g.x() + g.width() / 2 - size.width() / 2, g.y() + g.height() / 2 - size.height() / 2);
        return;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect area = primary->availableGeometry();
    // A window larger than the area would start outside it: in an area from 0 to 1000, a 1200 wide
    // window gives 500 - 600 = -100, which is raised to 0.
    const int left = std::max(area.x(), area.x() + area.width() / 2 - size.width() / 2);
    const int top = std::max(area.y(), area.y() + area.height() / 2 - size.height() / 2);
    form->move(left, top);
}

void EnsureFormOnScreen(QWidget* form)
{
    if (!form)
        return;
    const QRect r = form->frameGeometry();
    for (QScreen* s : QGuiApplication::screens()) {
        // Any overlap is enough, so a window that is mostly off screen stays where it is.
        if (s->geometry().intersects(r))
            return;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect g = primary->geometry();
    form->move(g.x() + (g.width() - r.width()) / 2, g.y() + (g.height() - r.height()) / 2);
}

void KeepFormInWorkArea(QWidget* form)
{
    if (!form)
        return;
    const QRect client = form->geometry();
    QRect frame = form->frameGeometry();
    // The two rectangles are equal while the window has no frame; the margins are then all zero
    // and estimates replace them below.
    const bool framed = frame != client;
    QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                     frame.bottom() - client.bottom());
    if (!framed) {
        // Room for a title bar and thin borders.
        margins = QMargins(4, form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form), 4, 4);
        frame = client.marginsAdded(margins);
    }
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The largest client area whose frame still fits the work area.
    const QSize most(area.width() - margins.left() - margins.right(), area.height() - margins.top() - margins.bottom());
    if (client.width() > most.width() || client.height() > most.height()) {
        form->resize(form->size().boundedTo(most));
        // The size is read back from the form because its minimum size may have kept it larger
        // than asked.
        frame.setSize(form->size().grownBy(margins));
    }
    // QRect's right() is the last pixel inside, hence the + 1: with an area of 0 to 1919, an 800
    // wide frame may start at 1120 at most. The inner max keeps the upper bound from falling below
    // the lower, as std::clamp requires, and puts an oversized window at the top left.
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x == frame.x() && y == frame.y())
        return;
    // A framed window, and one not shown yet, moves by its frame; one shown
    // but not framed yet by its client area, which the window manager then
    // puts below the title bar.
    if (framed || !form->isVisible())
        form->move(x, y);
    else
        form->move(x + margins.left(), y + margins.top());
}

int TitleBarWidth(const QWidget* window)
{
    if (!window)
        return 0;
    QString title = window->windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    // Qt adds the application's display name to window titles on some platforms, so it counts
    // towards the width unless the title already ends with it.
    if (!program.isEmpty() && !title.endsWith(program))
        title += (title.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + program;
    QFont bold = window->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The icon and the three buttons, each about a line high, and padding.
    return fm.horizontalAdvance(title) + 6 * (fm.height() + 4) + 24;
}

// ---- Other -----------------------------------------------------------------

QString EscapeAmpersands(const QString& s)
{
    QString r = s;
    // Qt takes a single & in a caption as a shortcut mark and shows && as one, so "A & B" becomes
    // "A && B". Apply it once only, since a second pass doubles them again.
    r.replace(QLatin1Char('&'), QLatin1String("&&"));
    return r;
}

double ColorLuminance(const QColor& color)
{
    const QColor c = color.toRgb();
    // The weights add up to 1, so the range is 0 for black to 255 for white; pure green gives
    // about 182.4.
    return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
}

bool ShowHelpFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    // True means that the system took the request, not that the file was shown. fromLocalFile
    // keeps characters such as # as part of the path.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(NormalizeSeparators(fileName)));
}

} // namespace kelvoro
