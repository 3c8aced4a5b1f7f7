/*
 * Builds the two modal windows, one with version, links and legal note, the other with the
 * software list, and the functions that show them. ShowAbout runs the first on the main form; its
 * second button calls ShowCredits, which puts the list window on top. Each dialog lives on the
 * stack of its Show function, so it and its child controls are gone when exec() returns. Fonts and
 * focus are settled at the first showing, not in the constructors.
 */
#include "ui/dialogs/about_dialog.h"

#include "core/base/general_routines.h"
#include "core/gui/window_utils.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/application_tag.h"
#include "ui/controls/screen_reader.h"
#include "ui/controls/static_text.h"
#include "ui/controls/url_label.h"
#include "ui/dialogs/web_site.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace kelvoro {

namespace {

// Works on a copy of the base font, so family and style carry over while size and weight are
// replaced. A size in pixels takes the place of any point size the base had.
QFont PixelFont(const QFont& base, int pixels, bool bold)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The recorder's screen-reader setting, or the program-wide sign that a
// screen-reader mode is on.
bool ScreenReaderModeOn()
{
    // Settings may still be null; the tag bit alone then decides.
    return (Settings && Settings->ScreenReaderMode) || (ApplicationTag.load() & kScreenReaderTagBit);
}

} // namespace

QString AboutVersionText(const QString& version)
{
    const QString arch = QSysInfo::buildCpuArchitecture();
    return version + QLatin1Char(' ') + (arch == QLatin1String("x86_64") ? QStringLiteral("x64") : arch);
}

// ---- About -----------------------------------------------------------------

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Kelvoro"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Must come before the controls are made: the title and version fonts below are derived from
    // font(), and the children inherit it.
    setFont(PixelFont(font(), 11, false));

    auto makeText = [this](const char* name, const QString& caption) {
        auto* t = new TVXStaticText(this);
        t->setObjectName(QLatin1String(name));
        t->SetCaption(caption);
        return t;
    };
    // Caption and URL are separate because the mail link shows the bare address but opens it with
    // "mailto:" in front. Nothing is connected to clicked(), so each link opens its own URL.
    auto makeLink = [this](const char* name, const QString& caption, const QString& url) {
        auto* l = new TVXURLLabel(this);
        l->setObjectName(QLatin1String(name));
        l->SetCaption(caption);
        l->SetURL(url);
        return l;
    };

    Label1 = makeText("Label1", QStringLiteral("Kelvoro"));
    Label1->setFont(PixelFont(font(), 32, true));
    Label4 = makeText("Label4", AboutVersionText(GetFileVersionStr(QCoreApplication::applicationFilePath())));
    Label4->setFont(PixelFont(font(), 13, true));

    VXURLLabel3 = makeLink("VXURLLabel3", QStringLiteral("Pelomar"), WebSiteUrl());
    // Changes only the weight of the link's own font, leaving its other attributes as the label
    // set them.
    QFont bold = VXURLLabel3->font();
    bold.setBold(true);
    VXURLLabel3->setFont(bold);
    Label6 = makeText("Label6", QStringLiteral("- radio automation software"));
    VXURLLabel1 = makeLink("VXURLLabel1", WebSiteUrl(), WebSiteUrl());
    VXURLLabel2 = makeLink("VXURLLabel2", SupportEmail(), QStringLiteral("mailto:") + SupportEmail());

    Label9 = makeText(
        "Label9",
        QStringLiteral("Kelvoro records broadcast audio around the clock for a station's archive. "
                       "It is provided as it is, without any warranty; keeping the recordings a station "
                       "must keep, and checking that they are complete, remains the station's duty. "
                       "The software of others that Kelvoro uses is listed under Credits, with its licences."));
    // Without wrapping, the whole note would be one line and the dialog, which sizes itself to its
    // contents, would grow as wide as that.
    Label9->SetWordWrap(true);

    Button2 = new QPushButton(QStringLiteral("Credits"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    // Keeps Enter on the OK button even while Credits has the focus; Space still presses Credits.
    Button2->setAutoDefault(false);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, [] { ShowCredits(); });

    // No spacing, so the link and the text after it read as one line; the stretch keeps both at
    // the left.
    auto* sibling = new QHBoxLayout;
    sibling->setSpacing(0);
    sibling->addWidget(VXURLLabel3);
    sibling->addWidget(Label6);
    sibling->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    buttons->addWidget(Button1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(4);
    layout->addWidget(Label1);
    layout->addWidget(Label4);
    layout->addSpacing(10);
    layout->addLayout(sibling);
    // The alignment keeps the link as wide as its text. Without it the label would fill the row
    // and the empty space beside the text would be clickable too.
    layout->addWidget(VXURLLabel1, 0, Qt::AlignLeft);
    layout->addWidget(VXURLLabel2, 0, Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(Label9);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // A fixed dialog as large as its texts need.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// FShown limits the setup to the first showing, so a later show event does not reset the font or
// move the focus.
void TfrmAbout::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        SetDefaultFormFont(this);
        if (ScreenReaderModeOn())
            TAcc::Enable(this);
        // The links are tab stops made before the buttons, so one of them could otherwise start
        // with the focus and Space would open it.
        Button1->setFocus();
    }
    QDialog::showEvent(event);
}

// ---- Credits ---------------------------------------------------------------

QStringList CreditsLines()
{
    // Each entry becomes one paragraph of the window and an empty string a blank line. Adjacent
    // literals without a comma between them form a single entry, so a missing comma would merge
    // two.
    return {
        QStringLiteral("Kelvoro uses the following software"),
        QString(),
        QStringLiteral("Qt 6 (Core, Gui, Widgets, D-Bus, Network): GNU LGPL version 3"),
        QStringLiteral("libcurl: the curl licence (MIT style)"),
        QStringLiteral("OpenSSL 3: Apache License 2.0"),
        QStringLiteral("FFmpeg libraries (libavformat, libavcodec, libavutil, libswresample): GNU LGPL "
                       "version 2.1 or later; as built by Debian they include GPL parts, which puts them "
                       "under the GNU GPL version 2 or later"),
        QStringLiteral("ALSA library (libasound): GNU LGPL version 2.1 or later"),
        QStringLiteral("PulseAudio client library (libpulse): GNU LGPL version 2.1 or later"),
        QStringLiteral("JACK client library (libjack): GNU LGPL version 2.1 or later"),
        QString(),
        QStringLiteral("Encoder programs Kelvoro runs (separate programs with their own licences):"),
        QStringLiteral("LAME (lame): GNU LGPL version 2 or later"),
        QStringLiteral("Vorbis tools (oggenc): GNU GPL version 2"),
        QStringLiteral("FLAC (flac): GNU GPL version 2 or later"),
        QStringLiteral("Opus tools (opusenc): BSD 2-clause licence"),
        QStringLiteral("FFmpeg (ffmpeg): GNU GPL version 2 or later, as built by Debian"),
        QString(),
        QStringLiteral("The licence texts are in /usr/share/common-licenses and in the copyright file "
                       "of each package under /usr/share/doc."),
    };
}

TCreditsFrm::TCreditsFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CreditsFrm"));
    setWindowTitle(QStringLiteral("Credits"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // Long entries wrap at the window's width and flow again when it is resized.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setPlainText(CreditsLines().join(QLatin1Char('\n')));
    Memo1->setAccessibleName(QStringLiteral("Credits"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(560, 340);
}

// As in the About window, the form font is applied once, before the base class handles the first
// show event.
void TCreditsFrm::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        SetDefaultFormFont(this);
    }
    QDialog::showEvent(event);
}

// Blocks in a nested event loop until the window is closed.
void ShowAbout()
{
    TfrmAbout form(MainForm());
    form.exec();
}

void ShowCredits()
{
    // When opened from About, that modal dialog is the parent, so Credits stays above it and
    // returns to it. With no modal window open, the main form is used.
    TCreditsFrm form(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : MainForm());
    form.exec();
}

} // namespace kelvoro
