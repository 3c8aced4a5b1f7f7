// ui_gallery: shows the window layer's controls and small windows, for
// screenshots and for checks through a real accessibility bus.
//
//   ui_gallery screenshots <folder>   writes PNG files of the level meter
//                                     moving, About, Credits, the input box and
//                                     a control sampler in every shipped style
//   ui_gallery sampler [seconds]      shows the control sampler (default 60 s)
//   ui_gallery style-images <folder>  draws the small images the shipped style
//                                     sheets use (ui/controls/style_images)
//
// Run it on an X server (scripts/ui-screenshots uses Xvfb).
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/static_text.h"
#include "ui/controls/url_label.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/input_query.h"
#include "ui/main_window/menu_contents.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace kelvoro;

namespace kelvoro {
// The recorder's windows (recorder_windows_gallery.cpp).
bool RecorderWindowShots(const QString& folder, const QString& suffix, const std::function<QPixmap(QWidget*)>& shot,
                         const std::function<bool(const QPixmap&, const QString&, const QString&)>& save);
}

namespace {

using kelvoro::test::SavePicture;

// What the X server shows of the window.
QPixmap Shot(QWidget* w)
{
    return kelvoro::test::ShowAndGrab(w);
}

// The meter as the main window sets it up.
TVXLevelGraph2* MainWindowMeter(QWidget* parent)
{
    // With a null parent the caller owns the meter and must delete it, as MeterFrames does; with a
    // parent, Qt deletes it along with that parent.
    auto* meter = new TVXLevelGraph2(parent);
    meter->BackColor = QColor(44, 44, 44);
    meter->GradLow = QColor(128, 255, 128);
    meter->GradHigh = QColor(255, 60, 60);
    meter->FontColor = QColor(233, 233, 233);
    // font() gives a copy, so the change only takes hold once it is set back. The size is in
    // pixels, not points, so the scale text keeps its height whatever the screen's resolution and
    // fits the fixed 42 x 174 area.
    QFont f = meter->font();
    f.setPixelSize(10);
    meter->setFont(f);
    meter->setFixedSize(42, 174);
    return meter;
}

// Frames of the meter, one paint each: silence, a rising peak, the fall
// after it paint by paint, over full scale, and the smooth look.
QPixmap MeterFrames()
{
    // Entry i of both lists together makes frame i. The left side climbs to 1.0 in frame 3 and
    // drops to 0.03 in frame 4, while the right side holds 0.7 one frame longer, so the two falls
    // start at different frames. Frame 8 puts 1.2 on the left, beyond full scale.
    const float lefts[] = {0.0f, 0.05f, 0.5f, 1.0f, 0.03f, 0.03f, 0.03f, 0.03f, 1.2f};
    const float rights[] = {0.0f, 0.1f, 0.35f, 0.7f, 0.7f, 0.02f, 0.02f, 0.02f, 0.9f};
    // Must match the length of both lists, since the loops index them up to kFrames - 1.
    constexpr int kFrames = 9;
    QList<QPixmap> frames;
    for (int i = 0; i < kFrames; ++i) {
        // A fresh meter for each frame keeps the frames independent: frame i depends only on
        // entries 0 to i, not on what an earlier grab did to the meter's state.
        TVXLevelGraph2* m = MainWindowMeter(nullptr);
        // Replay the frames before this one; the grab paints this one.
        for (int j = 0; j < i; ++j) {
            // Levels go in before Step. For i = 2 the meter steps through 0.0/0.0 and 0.05/0.1,
            // then gets 0.5/0.35 and is grabbed without another Step.
            m->SetLevelL(lefts[j]);
            m->SetLevelR(rights[j]);
            m->Step();
        }
        m->SetLevelL(lefts[i]);
        m->SetLevelR(rights[i]);
        frames << m->grab();
        delete m;
    }
    TVXLevelGraph2* smooth = MainWindowMeter(nullptr);
    // The tenth frame comes from a new meter that has never stepped, so it shows the smooth look
    // without any fall from earlier levels.
    smooth->SetSmoothLevel(true);
    smooth->SetLevelL(0.5f);
    smooth->SetLevelR(0.25f);
    frames << smooth->grab();
    delete smooth;

    // Ten frames give 10 * 50 + 8 = 508 pixels. Each 42 pixel meter starts at 4 + i * 50, which
    // leaves 8 pixels between neighbours, and 182 is the meter's 174 plus 4 above and below. A
    // change of the meter's size in MainWindowMeter needs new numbers here.
    QPixmap strip(frames.size() * 50 + 8, 182);
    strip.fill(QColor(240, 240, 240));
    QPainter p(&strip);
    for (int i = 0; i < frames.size(); ++i)
        p.drawPixmap(4 + i * 50, 4, frames[i]);
    return strip;
}

// The image of the Prelisten button, which has no text.
QIcon PlayIcon(const QColor& colour)
{
    QPixmap p(16, 16);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn; the corners
    // around the triangle stay see-through.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would add a thin black outline around the coloured shape.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The tip at (13, 8) lies halfway down the 16 pixel square, and the left edge runs from 2 to
    // 14, so the triangle points right and is centred vertically.
    painter.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(13, 8), QPointF(4, 14)}));
    return QIcon(p);
}

// Every kind of control the windows use, as a user meets them.
class Sampler : public QWidget {
public:
    // Builds the whole window in one go. The controls are created first and the layouts joined up
    // at the end; the widgets belong to this window or to one of its group boxes, so Qt deletes
    // them with it.
    Sampler()
    {
        setObjectName(QStringLiteral("Sampler"));
        setWindowTitle(QStringLiteral("Kelvoro controls"));
        auto* menu = new QMenuBar(this);
        menu->addMenu(QStringLiteral("Kelvoro"))->addAction(QStringLiteral("Settings..."));
        menu->addMenu(QStringLiteral("Help"))->addAction(QStringLiteral("About..."));

        auto* status = new QGridLayout;
        // Puts a bold caption in column 0 and its value in column 1, and returns the value so that
        // the caller can go on to change it, as the disk space row does. It captures by reference
        // and must not outlive the constructor.
        auto addRow = [&](int row, const char* labelName, const QString& label, const char* valueName, const QString& value) {
            auto* l = new TVXStaticText(this);
            l->setObjectName(QLatin1String(labelName));
            QFont bold = l->font();
            bold.setBold(true);
            l->setFont(bold);
            l->SetCaption(label);
            auto* v = new TVXStaticText(this);
            v->setObjectName(QLatin1String(valueName));
            v->SetCaption(value);
            status->addWidget(l, row, 0);
            status->addWidget(v, row, 1);
            return v;
        };
        // The ampersand is deliberate sample text: many Qt controls read it as a shortcut mark, so
        // the picture shows what this control makes of it.
        addRow(0, "lbSource", QStringLiteral("Source:"), "lbSource2", QStringLiteral("(PulseAudio) Monitor of Studio & Air"));
        addRow(1, "lbCodec", QStringLiteral("Codec:"), "Label3", QStringLiteral("MP3 128 kbps stereo"));
        auto* remaining = addRow(2, "lbDiskSpace", QStringLiteral("Remaining on HDD:"), "lbRemaining",
                                 QStringLiteral("* LOW! * 1 days 23 hours"));
        remaining->SetFollowStyleFont(false);
        remaining->SetFontColor(QColor(255, 0, 0));
        auto* recorded = new TVXStaticText(this);
        recorded->setObjectName(QStringLiteral("lbRecorded"));
        // This text shows a bare time with no caption beside it, so the description carries the
        // word that says what the time is.
        recorded->SetAccessibleDescription(QStringLiteral("Recorded"));
        recorded->SetCaption(QStringLiteral("1:02:03"));
        recorded->SetTabStop(true);
        status->addWidget(recorded, 0, 2, Qt::AlignRight);
        auto* disabled = new TVXStaticText(this);
        disabled->SetCaption(QStringLiteral("A disabled text"));
        disabled->setEnabled(false);
        status->addWidget(disabled, 1, 2, Qt::AlignRight);
        auto* link = new TVXURLLabel(this);
        link->setObjectName(QStringLiteral("VXURLLabel1"));
        link->SetCaption(QStringLiteral("https://kelvoro.example.org/"));
        status->addWidget(link, 2, 2, Qt::AlignRight);
        // Only the value column takes spare width, which pushes the right-aligned texts of column
        // 2 to the window's edge.
        status->setColumnStretch(1, 1);

        auto* fields = new QGroupBox(QStringLiteral("Recording format"), this);
        auto* form = new QGridLayout(fields);
        // Creates the caption but does not place it: the pointer is needed first for
        // SetAssociateLabel, and the grid gets all the captions and fields together further down.
        auto label = [&](const QString& text) {
            auto* l = new QLabel(text, fields);
            return l;
        };
        auto* lbFolder = label(QStringLiteral("Save folder"));
        auto* edFolder = new TVXEdit(fields);
        edFolder->setObjectName(QStringLiteral("edFolder"));
        edFolder->setText(QStringLiteral("/srv/recordings"));
        edFolder->SetAssociateLabel(lbFolder);
        auto* btFolder = new TVXButtonAcc(QStringLiteral("..."), fields);
        btFolder->setObjectName(QStringLiteral("Button3"));
        auto* lbFormat = label(QStringLiteral("Format"));
        auto* cbFormat = new TVXComboBox(fields);
        cbFormat->setObjectName(QStringLiteral("cbFormat"));
        cbFormat->addItems({QStringLiteral("MP3"), QStringLiteral("OGG"), QStringLiteral("AAC+"), QStringLiteral("FLAC"),
                            QStringLiteral("OPUS")});
        cbFormat->SetAssociateLabel(lbFormat);
        auto* lbSplit = label(QStringLiteral("Split every (minutes)"));
        auto* nbSplit = new TVXNumberBox(fields);
        nbSplit->setObjectName(QStringLiteral("nbSplitMin"));
        // The range comes before the value, because a value is held to the range in force when it
        // is set. 60 is the upper end, so the box is shown at its maximum.
        nbSplit->setRange(1, 60);
        nbSplit->setValue(60);
        nbSplit->SetAssociateLabel(lbSplit);
        auto* lbPassword = label(QStringLiteral("Password"));
        auto* edPassword = new TVXEdit(fields);
        edPassword->setObjectName(QStringLiteral("edPassword"));
        // The edit draws mask characters in place of the text, so the pictures show how a filled
        // password field looks.
        edPassword->setEchoMode(QLineEdit::Password);
        edPassword->setText(QStringLiteral("secret"));
        edPassword->SetAssociateLabel(lbPassword);
        auto* lbVolume = label(QStringLiteral("Position"));
        auto* tbPosition = new TVXTrackBar(Qt::Horizontal, fields);
        tbPosition->setObjectName(QStringLiteral("tbPosition"));
        tbPosition->setRange(0, 100);
        tbPosition->setValue(40);
        tbPosition->SetAssociateLabel(lbVolume);
        auto* disabledEdit = new TVXEdit(fields);
        disabledEdit->setText(QStringLiteral("disabled field"));
        disabledEdit->setEnabled(false);
        // The grid has three columns. Only the folder row uses the third, for its button; the
        // other fields span two columns so that their right edges line up with it. The disabled
        // field has no caption, so column 0 of its row stays empty.
        form->addWidget(lbFolder, 0, 0);
        form->addWidget(edFolder, 0, 1);
        form->addWidget(btFolder, 0, 2);
        form->addWidget(lbFormat, 1, 0);
        form->addWidget(cbFormat, 1, 1, 1, 2);
        form->addWidget(lbSplit, 2, 0);
        form->addWidget(nbSplit, 2, 1, 1, 2);
        form->addWidget(lbPassword, 3, 0);
        form->addWidget(edPassword, 3, 1, 1, 2);
        form->addWidget(lbVolume, 4, 0);
        form->addWidget(tbPosition, 4, 1, 1, 2);
        form->addWidget(disabledEdit, 5, 1, 1, 2);

        auto* options = new QGroupBox(QStringLiteral("General"), this);
        auto* optionsLayout = new QVBoxLayout(options);
        auto* auto1 = new QCheckBox(QStringLiteral("Auto"), options);
        auto1->setChecked(true);
        optionsLayout->addWidget(auto1);
        optionsLayout->addWidget(new QCheckBox(QStringLiteral("Ask on close"), options));
        // Radio buttons with the same parent exclude each other, so checking this one keeps the
        // web service button off. The check boxes in the same group are not affected.
        auto* smtp = new QRadioButton(QStringLiteral("Use SMTP server"), options);
        smtp->setChecked(true);
        optionsLayout->addWidget(smtp);
        optionsLayout->addWidget(new QRadioButton(QStringLiteral("Use the web e-mail service"), options));
        auto* disabledBox = new QCheckBox(QStringLiteral("Disabled option"), options);
        disabledBox->setEnabled(false);
        optionsLayout->addWidget(disabledBox);
        // Takes up the spare height, so the options stay together at the top when the neighbouring
        // group is taller.
        optionsLayout->addStretch(1);

        auto* log = new QListWidget(this);
        log->setObjectName(QStringLiteral("lvLog"));
        log->addItem(QStringLiteral("[2024-05-01 10:00:00] Kelvoro started"));
        log->addItem(QStringLiteral("[2024-05-01 10:00:01] Recording started"));
        // Passing the list to the item's constructor appends it at once, so there is no addItem
        // for it, and its place in the code decides that it becomes the third row.
        auto* error = new QListWidgetItem(QStringLiteral("[2024-05-01 10:20:00] Source channel init error: no device"), log);
        error->setForeground(QColor(255, 0, 0));
        log->addItem(QStringLiteral("[2024-05-01 10:30:00] Manual stop"));
        // Rows count from 0, so this selects the last entry and leaves the red error row with its
        // own colour, not the selection's. It has to follow the items.
        log->setCurrentRow(3);
        log->setMinimumHeight(90);

        auto* buttons = new QHBoxLayout;
        auto* scheduler = new QPushButton(QStringLiteral("Scheduler"), this);
        auto* archive = new QPushButton(QStringLiteral("Archive"), this);
        auto* play = new TVXButtonAcc(this);
        play->setObjectName(QStringLiteral("btPrelisten"));
        play->setToolTip(QStringLiteral("Prelisten input"));
        // The colour is read once, here, and painted into the image; a later change of palette
        // does not recolour the icon.
        play->setIcon(PlayIcon(palette().color(QPalette::ButtonText)));
        auto* rec = new QPushButton(QStringLiteral("Rec"), this);
        rec->setDefault(true);
        auto* stop = new QPushButton(QStringLiteral("Stop"), this);
        stop->setEnabled(false);
        buttons->addWidget(scheduler);
        buttons->addWidget(archive);
        buttons->addWidget(play);
        buttons->addStretch(1);
        buttons->addWidget(rec);
        buttons->addWidget(stop);

        auto* meter = MainWindowMeter(this);
        meter->setObjectName(QStringLiteral("VXLevelGraph21"));
        meter->setFixedWidth(42);
        // MainWindowMeter fixes the height at 174. Setting a separate minimum and lifting the
        // maximum lets the layout stretch the meter to the window's height; otherwise it would
        // stay 174 high.
        meter->setMinimumHeight(174);
        meter->setMaximumHeight(QWIDGETSIZE_MAX);
        meter->SetLevelL(0.5f);
        meter->SetLevelR(0.8f);

        // The fields get two parts of the width and the options one. In the left column only the
        // log has a stretch factor, so it takes the extra height.
        auto* middle = new QHBoxLayout;
        middle->addWidget(fields, 2);
        middle->addWidget(options, 1);
        auto* left = new QVBoxLayout;
        left->addLayout(status);
        left->addLayout(buttons);
        left->addLayout(middle);
        left->addWidget(log, 1);
        // Only this layout is given the window, which makes it the window's layout; the others
        // become part of it through addLayout.
        auto* outer = new QHBoxLayout(this);
        // A plain widget has no place of its own for a menu bar, so the layout reserves the strip
        // above its contents.
        outer->setMenuBar(menu);
        outer->addLayout(left, 1);
        outer->addWidget(meter);
        resize(760, 520);
        // The window is not visible yet. Qt remembers this choice and gives the field the focus
        // when the window becomes active.
        edFolder->setFocus();
    }
};

// Returns the process's exit status: 0 if every picture was saved, otherwise 1. Each save stands
// to the left of "&& ok", so a failure is remembered but the remaining pictures are still made.
int Screenshots(const QString& folder)
{
    QDir().mkpath(folder);
    const QPixmap meters = MeterFrames();
    bool ok = SavePicture(meters, folder, QStringLiteral("level_meter_frames.png"));
    // Three times as large, pixel for pixel, to inspect the segments.
    ok = SavePicture(meters.scaled(meters.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation), folder,
                     QStringLiteral("level_meter_frames_x3.png"))
         && ok;

    QList<TStyleMenuItem> styles = StyleMenuItems(kelvoro::test::SourceDir() + QStringLiteral("/dist/Style"), QString());
    for (const TStyleMenuItem& style : styles) {
        // The suffix is the only part of a file name that differs between styles, so captions must
        // differ by more than upper and lower case or one style's pictures replace another's.
        const QString suffix = style.caption.toLower();
        // Set before the windows are built, so they are created under this style. A style with no
        // path, or whose file yields no text, gets an empty sheet, which also takes the previous
        // style off.
        qApp->setStyleSheet(style.path.isEmpty() ? QString() : ReadStyleFile(style.path).value_or(QString()));
        {
            // The block ends the window's life before the next one is shown, and before the next
            // style is applied.
            Sampler sampler;
            ok = SavePicture(Shot(&sampler), folder, QStringLiteral("sampler_%1.png").arg(suffix)) && ok;
        }
        {
            TfrmAbout about;
            ok = SavePicture(Shot(&about), folder, QStringLiteral("about_%1.png").arg(suffix)) && ok;
        }
        {
            TCreditsFrm credits;
            ok = SavePicture(Shot(&credits), folder, QStringLiteral("credits_%1.png").arg(suffix)) && ok;
        }
        {
            TRenameFrm input;
            input.setWindowTitle(QStringLiteral("Test Email"));
            input.edString->setText(QStringLiteral("studio@example.org"));
            ok = SavePicture(Shot(&input), folder, QStringLiteral("input_box_%1.png").arg(suffix)) && ok;
        }
        // The recorder's windows are built elsewhere; handing over these two functions makes their
        // pictures go through the same grabbing and saving as the ones above.
        ok = RecorderWindowShots(folder, suffix, &Shot, &SavePicture) && ok;
    }
    return ok ? 0 : 1;
}

// The check mark and the arrows of the style sheets, drawn antialiased.
int StyleImages(const QString& folder)
{
    QDir().mkpath(folder);
    // Gives each image a cleared canvas and antialiasing, lets the caller draw, and returns
    // whether the file was saved.
    auto make = [&](const QString& name, QSize size, const std::function<void(QPainter&)>& draw) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage is not initialised, so without this the background would hold arbitrary
        // pixels.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        // The painter has to let go of the image before it is converted and saved.
        p.end();
        return SavePicture(QPixmap::fromImage(image), folder, name);
    };
    bool ok = make(QStringLiteral("check.png"), QSize(12, 12), [](QPainter& p) {
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 6.5), QPointF(5.0, 9.0), QPointF(9.5, 3.0)}));
    });
    // The tone names the arrow's own colour, not the background it is meant for.
    const std::pair<const char*, QColor> tones[] = {{"light", QColor(0xe4, 0xe6, 0xe8)}, {"dark", QColor(0x1b, 0x1c, 0x1e)}};
    for (const auto& [tone, colour] : tones) {
        // A plain copy, because C++17 does not let a lambda capture a structured binding.
        const QColor c = colour;
        ok = make(QStringLiteral("arrow-down-%1.png").arg(QLatin1String(tone)), QSize(10, 6), [c](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(QPolygonF({QPointF(0.5, 0.5), QPointF(9.5, 0.5), QPointF(5.0, 5.5)}));
        }) && ok;
        // The down arrow mirrored top to bottom: each y becomes 6 - y, so the base lies at 5.5 and
        // the tip at 0.5.
        ok = make(QStringLiteral("arrow-up-%1.png").arg(QLatin1String(tone)), QSize(10, 6), [c](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(QPolygonF({QPointF(0.5, 5.5), QPointF(9.5, 5.5), QPointF(5.0, 0.5)}));
        }) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before any widget or pixmap is made.
    QApplication app(argc, argv);
    // Read from the application, not from argv, so options that Qt handles itself, such as
    // -platform, are already gone and do not shift the positions checked below.
    const QStringList args = QApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("screenshots"))
        return Screenshots(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("style-images"))
        return StyleImages(args[2]);
    if (args.size() >= 2 && args[1] == QLatin1String("sampler")) {
        Sampler sampler;
        sampler.show();
        // The time is given in seconds and the timer wants milliseconds, so the default is 60000.
        // Text that is not a number counts as 0 and closes the window as soon as the event loop
        // runs.
        QTimer::singleShot((args.size() >= 3 ? args[2].toInt() : 60) * 1000, &app, &QApplication::quit);
        return app.exec();
    }
    std::fprintf(stderr, "usage: ui_gallery screenshots <folder> | sampler [seconds] | style-images <folder>\n");
    // 2 marks a wrong call, as distinct from 1 for pictures that could not be saved. A known
    // command without its folder also ends here.
    return 2;
}
