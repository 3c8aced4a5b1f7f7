/*
 * Shows the recordings in the global ArchiveList and plays, deletes or locates them. The table
 * model keeps no data but a row count: each cell is read from ArchiveList when painted, so a
 * change there needs a refresh or a new row count to become visible. The window owns a single
 * playback stream, FPlayChan, where 0 means none; starting, stopping, closing and seeking all go
 * through it. A fast timer moves the position bar and time text, a slow one updates the length of
 * the running recording. ShowArchiveBrowser creates the window once and shows the same one again
 * later.
 */
#include "ui/dialogs/archive_browser.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/persist/ini_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/data_module.h"
#include "recorder/recording/recorder.h"
#include "ui/controls/accessible_controls.h"
#include "ui/dialogs/position_bar.h"
#include "ui/dialogs/prelisten_device.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kelvoro {

namespace {

// Whole seconds of the file the data module's recorder is recording.
int64_t PendingSeconds()
{
    // Without a data module the length counts as 0.
    return dmMain ? dmMain->GetRecorder().State().GetRecordedSeconds() : 0;
}

// Turns null by itself when the window is deleted, for instance along with its parent, so the next
// open builds a new one instead of using a dangling pointer.
QPointer<TArchiveFrm> g_archiveFrm;

// Draws a red disc 12 pixels wide, centred in a transparent 16-pixel square; it marks the
// recording still running.
QIcon RecordIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    return QIcon(pm);
}

// Whole milliseconds of a byte count of a channel; 0 when there is none.
int64_t ChannelMs(audio::Handle chan, int64_t bytes)
{
    // Also lets callers pass a count of 0 with no channel: the handle is then not used. Fractions
    // of a millisecond are cut off, so 1.2345 s gives 1234.
    if (bytes <= 0)
        return 0;
    const double seconds = audio::ChannelBytes2Seconds(chan, bytes);
    return seconds > 0 ? int64_t(std::trunc(seconds * 1000)) : 0;
}

void ClearPlayingMarks()
{
    for (TArchiveItem& item : ArchiveList)
        item.Playing = false;
}

} // namespace

// Cuts to whole seconds and shows hours only when there are some: 65999 ms gives "01:05", 3725000
// ms gives "1:02:05". Minutes and seconds are taken modulo 60, as m and s are totals.
QString DurationText(int64_t ms)
{
    const int64_t s = ms / 1000;
    const int64_t m = ms / 60000;
    const int64_t h = ms / 3600000;
    if (h > 0)
        return QString::asprintf("%lld:%.2lld:%.2lld", (long long)h, (long long)(m % 60), (long long)(s % 60));
    return QString::asprintf("%.2lld:%.2lld", (long long)(m % 60), (long long)(s % 60));
}

// ---- the list model ----------------------------------------------------------

TArchiveListModel::TArchiveListModel(QObject* parent)
    : QAbstractTableModel(parent)
    , FCaptions {QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Length"), QStringLiteral("File"),
          QStringLiteral("Path")}
    , FRecordIcon(RecordIcon())
    , FAudioIcon(QApplication::style()->standardIcon(QStyle::SP_MediaVolume))
{ }

TArchiveListModel::~TArchiveListModel() = default;

// Columns out of range are ignored. The signal makes the header draw the new text.
void TArchiveListModel::SetColumnCaption(int column, const QString& caption)
{
    if (column < 0 || column >= colCount)
        return;
    FCaptions[column] = caption;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TArchiveListModel::Refresh()
{
    // An empty list has no last row to name in the signal, so nothing is sent.
    if (FCount > 0)
        emit dataChanged(index(0, 0), index(FCount - 1, colCount - 1));
}

void TArchiveListModel::RefreshRow(int row)
{
    if (row >= 0 && row < FCount)
        emit dataChanged(index(row, 0), index(row, colCount - 1));
}

// Brings the model to the new length by adding or removing rows at the end; the second argument is
// not used. A negative count is taken as 0.
void TArchiveListModel::SetRowCount(int count, bool)
{
    count = std::max(count, 0);
    // Rows stand for list positions, as in a list view without data of its
    // own: a removal anywhere shortens the list at its end, and every row is
    // drawn again from the list.
    if (count > FCount) {
        // Views expect the first and last new row: growing from 5 to 8 announces rows 5 to 7.
        // FCount may change only between the begin and end calls, or the view's idea of the model
        // goes out of step.
        beginInsertRows(QModelIndex(), FCount, count - 1);
        FCount = count;
        endInsertRows();
    } else if (count < FCount) {
        // Shrinking from 8 to 6 announces rows 6 and 7, whichever recordings really went.
        beginRemoveRows(QModelIndex(), count, FCount - 1);
        FCount = count;
        endRemoveRows();
    }
    // Needed even when the count is unchanged, since the recordings behind the rows may have
    // moved.
    Refresh();
}

bool TArchiveListModel::IsRowVisible(int row) const
{
    if (!FView || row < 0 || row >= FCount)
        return false;
    // The rectangle is in viewport coordinates, so a row that is only partly in view counts as
    // visible.
    const QRect r = FView->visualRect(index(row, 0));
    return r.isValid() && FView->viewport()->rect().intersects(r);
}

void TArchiveListModel::ScrollToRow(int row)
{
    if (FView && row >= 0 && row < FCount)
        FView->scrollTo(index(row, 0), QAbstractItemView::EnsureVisible);
}

int TArchiveListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: only the invisible root has rows, so a cell reports no children.
    return parent.isValid() ? 0 : FCount;
}

int TArchiveListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TArchiveListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // The row is checked against both the list and FCount, because ArchiveList can change before
    // the model is told its new length.
    if (!index.isValid() || row >= ArchiveList.size() || row >= FCount)
        return {};
    const TArchiveItem& item = ArchiveList.at(row);
    if (role == Qt::DecorationRole && index.column() == colDate)
        return item.Pending ? FRecordIcon : FAudioIcon;
    if (role == Qt::FontRole && item.Playing) {
        // Starts from the view's font, so that the playing row differs from the others in weight
        // only.
        QFont f = FView ? FView->font() : QApplication::font();
        f.setBold(true);
        return f;
    }
    if (role != Qt::DisplayRole)
        return {};
    // A negative DT stands for no date; date and time then stay blank.
    const QDateTime dt = item.DT >= 0 ? DaysToDateTime(item.DT) : QDateTime();
    const QLocale locale;
    switch (index.column()) {
    case colDate: {
        if (!dt.isValid())
            return QString();
        QString text = locale.toString(dt.date(), QLocale::ShortFormat);
        // A screen reader reads the row's first column: date and time together.
        if (Settings && Settings->ScreenReaderMode)
            text += QLatin1Char(' ') + locale.toString(dt.time(), QLocale::ShortFormat);
        return text;
    }
    case colTime:
        return dt.isValid() ? locale.toString(dt.time(), QLocale::ShortFormat) : QString();
    case colLength:
        // A running recording takes its length from the recorder, so each repaint shows the
        // current value. For finished ones only the size of Length counts: -90 and 90 both show
        // "01:30".
        return DurationText(
            item.Pending ? PendingSeconds() * 1000 : int64_t(std::abs(item.Length)) * 1000);
    case colFile:
        return FileNamePart(item.Filename);
    case colPath:
        return FolderPart(item.Filename);
    default:
        return {};
    }
}

QVariant TArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < colCount)
        return FCaptions.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---- the window --------------------------------------------------------------

TArchiveFrm::TArchiveFrm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("ArchiveFrm"));
    setWindowTitle(QStringLiteral("Archive"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);

    Model = new TArchiveListModel(this);
    lvHistory = new QTreeView(this);
    lvHistory->setObjectName(QStringLiteral("lvHistory"));
    lvHistory->setRootIsDecorated(false);
    lvHistory->setItemsExpandable(false);
    // Lets the view measure one row instead of each, which keeps a long archive quick to lay out.
    lvHistory->setUniformRowHeights(true);
    lvHistory->setAllColumnsShowFocus(true);
    lvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHistory->setContextMenuPolicy(Qt::CustomContextMenu);
    lvHistory->setModel(Model);
    lvHistory->setAccessibleName(QStringLiteral("Archive"));
    // The model needs its view for scrolling, for the visibility test and for the font of the
    // playing row.
    Model->SetView(lvHistory);
    // Four widths for five columns: the last one, the path, stretches over the rest.
    const int widths[] = {100, 70, 60, 175};
    for (int i = 0; i < 4; ++i)
        lvHistory->header()->resizeSection(i, widths[i]);
    lvHistory->header()->setStretchLastSection(true);
    // The filter sees the list's keys before the tree view does, so Enter and Escape can be taken
    // here.
    lvHistory->installEventFilter(this);

    auto makeButton = [this](const char* name, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new TVXButtonAcc(this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(icon));
        b->setAutoDefault(false);
        return b;
    };
    btPlay = makeButton("btPlay", QStringLiteral("Play"), QStyle::SP_MediaPlay);
    btPause = makeButton("btPause", QStringLiteral("Pause"), QStyle::SP_MediaPause);
    btStop = makeButton("btStop", QStringLiteral("Stop"), QStyle::SP_MediaStop);

    TBar1 = new TTBar(this);
    TBar1->setObjectName(QStringLiteral("TBar1"));
    // The bar counts in thousandths of the file, whatever its length.
    TBar1->setRange(0, 1000);
    TBar1->setSingleStep(10);
    TBar1->setPageStep(10);
    TBar1->setTickPosition(QSlider::NoTicks);
    TBar1->setAccessibleName(QStringLiteral("Position"));
    // Press and release together make up one seek: the press moves the bar and holds off the
    // timer, the release sets the position.
    TBar1->OnMouseDown = [this](TTBar*, Qt::MouseButton, int x, int) { TBar1MouseDown(x); };
    TBar1->OnMouseUp = [this](TTBar*, Qt::MouseButton, int, int) { TBar1MouseUp(); };

    lbTime = new QLabel(QStringLiteral("00:00/00:00"), this);
    lbTime->setObjectName(QStringLiteral("lbTime"));
    // Digits of equal width keep the text, and with it the bar beside it, from shifting at each
    // tick.
    lbTime->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lbTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The bar takes what the buttons and the time text leave, ending a small
    // gap before the text; it shrinks when the text grows.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(2);
    bottom->addWidget(btPlay);
    bottom->addWidget(btPause);
    bottom->addWidget(btStop);
    bottom->addSpacing(4);
    bottom->addWidget(TBar1, 1);
    bottom->addSpacing(ScaleDPI(8));
    bottom->addWidget(lbTime);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(lvHistory, 1);
    layout->addLayout(bottom);

    pmHsLst = new QMenu(this);
    pmHsLst->setObjectName(QStringLiteral("pmHsLst"));
    Play1 = pmHsLst->addAction(QStringLiteral("Play"));
    Play1->setObjectName(QStringLiteral("Play1"));
    // Shows Play as the default entry, matching what a double click and Enter do.
    pmHsLst->setDefaultAction(Play1);
    pmHsLst->addSeparator();
    Delete1 = pmHsLst->addAction(QStringLiteral("Delete"));
    Delete1->setObjectName(QStringLiteral("Delete1"));
    Deletefromlistbutkeepthefile1 = pmHsLst->addAction(QStringLiteral("Delete from list but keep the file"));
    Deletefromlistbutkeepthefile1->setObjectName(QStringLiteral("Deletefromlistbutkeepthefile1"));
    pmHsLst->addSeparator();
    OpenContainingFolder1 = pmHsLst->addAction(QStringLiteral("Open Containing Folder"));
    OpenContainingFolder1->setObjectName(QStringLiteral("OpenContainingFolder1"));

    connect(Play1, &QAction::triggered, this, [this] { PlaySelected(); });
    connect(Delete1, &QAction::triggered, this, [this] { DeleteSelected(false); });
    connect(Deletefromlistbutkeepthefile1, &QAction::triggered, this, [this] { DeleteSelected(true); });
    connect(OpenContainingFolder1, &QAction::triggered, this, [this] { OpenContainingFolder(); });
    // The list reports the position in viewport coordinates, so it is the viewport that maps it to
    // the screen.
    connect(lvHistory, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { pmHsLst->popup(lvHistory->viewport()->mapToGlobal(pos)); });
    connect(lvHistory, &QAbstractItemView::doubleClicked, this, [this] { PlaySelected(); });
    connect(btPlay, &QPushButton::clicked, this, [this] { PlaySelected(); });
    connect(btPause, &QPushButton::clicked, this, [this] { PauseOrResume(); });
    connect(btStop, &QPushButton::clicked, this, [this] { StopPlayback(); });

    // Both timers run for the window's whole life, shown or not.
    PlayerTimer = new QTimer(this);
    PlayerTimer->setObjectName(QStringLiteral("PlayerTimer"));
    // Twenty updates a second keep the bar moving smoothly.
    PlayerTimer->setInterval(50);
    connect(PlayerTimer, &QTimer::timeout, this, [this] { PlayerTimerTimer(); });
    PlayerTimer->start();
    PendingTimer = new QTimer(this);
    PendingTimer->setObjectName(QStringLiteral("PendingTimer"));
    // Recorded length is counted in whole seconds, so a faster tick would show nothing new.
    PendingTimer->setInterval(1000);
    connect(PendingTimer, &QTimer::timeout, this, [this] { PendingTimerTimer(); });
    PendingTimer->start();

    resize(640, 420);
    // Done last, when the model and all controls exist; the destructor takes it back.
    SetArchiveListView(Model);
}

// The model and the tree view are children and are deleted only after this body, so the links to
// them are cut first. The stream is no child object and has to be freed by hand.
TArchiveFrm::~TArchiveFrm()
{
    SetArchiveListView(nullptr);
    Model->SetView(nullptr);
    if (FPlayChan)
        audio::StreamFree(FPlayChan);
}

// Captions come first, then the rows, then a scroll to the end, where a running recording has its
// row.
void TArchiveFrm::Init()
{
    Translate();
    Model->SetRowCount(int(ArchiveList.size()), true);
    if (Model->RowCount() > 0)
        Model->ScrollToRow(Model->RowCount() - 1);
}

// Without a language file the built-in texts stay. Captions are read from keys c0 to c4, each with
// its current text as the default, so a missing key leaves that column as it is.
void TArchiveFrm::Translate()
{
    if (LangFileName.isEmpty())
        return;
    const TMemIniFile ini(LangFileName);
    TranslateComponent(this, ini, QStringLiteral("Archive"));
    for (int i = 0; i < TArchiveListModel::colCount; ++i)
        Model->SetColumnCaption(i,
            ini.ReadString(QStringLiteral("Archive.Columns"), QStringLiteral("c%1").arg(i), Model->ColumnCaption(i)));
}

// The selection model promises no order, so the smallest row is searched for: rows 7, 3 and 5
// selected give 3. The result is -1 with nothing selected.
int TArchiveFrm::FirstSelectedRow() const
{
    int first = -1;
    for (const QModelIndex& index : lvHistory->selectionModel()->selectedRows())
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

// Plays the topmost selected recording in place of the current one. The steps are ordered so that
// a refusal leaves the current playback alone, while any later failure ends it.
void TArchiveFrm::PlaySelected()
{
    const int i = FirstSelectedRow();
    if (i < 0 || i >= ArchiveList.size())
        return;
    // A non-empty answer means the prelisten device is being recorded; playing is then refused
    // before any stream or mark is touched.
    const QString recorded = PrelistenDeviceRecorded();
    if (!recorded.isEmpty()) {
        MyMessageBox(PrelistenRefusedText(recorded), QStringLiteral("Playback Error"), MB_ICONERROR);
        return;
    }
    const bool deviceReady = InitPrelistenDevice();
    // Read at once, as the stream calls below may set another error.
    const int deviceError = audio::LastError();
    // Lets the timer move the bar again if an earlier press on it was never followed by a release.
    FUpdateTrackBar = true;
    if (FPlayChan) {
        // The old stream goes before the new one is made, so FPlayChan is the only stream there is
        // to free.
        audio::StreamFree(FPlayChan);
        FPlayChan = 0;
    }
    // Without a usable output device a stream would play on whichever device
    // this thread used last: the device's error is shown instead.
    if (deviceReady)
        FPlayChan = audio::StreamCreateFile(
            ArchiveList.at(i).Filename.toStdString(), 0, 0, audio::AUDIO_UNICODE | audio::SAMPLE_FLOAT);
    // The previous file no longer plays, whether or not this one starts.
    ClearPlayingMarks();
    if (FPlayChan) {
        audio::ChannelPlay(FPlayChan, false);
        ArchiveList[i].Playing = true;
        Model->Refresh();
        return;
    }
    // If the device could not be set up, no stream was tried, and the code saved from the device
    // call is the one that explains the failure.
    const int c = deviceReady ? audio::LastError() : deviceError;
    // Before the message box, so the bold mark of the previous file is already gone while the
    // message is up.
    Model->Refresh();
    MyMessageBox(QString::asprintf("Unable to play! Error code: %d (%s)", c, qUtf8Printable(BassErrorText(c, true))),
        QStringLiteral("Playback Error"), MB_ICONERROR);
}

// May be called with nothing playing: the marks and the list are then left alone, but the
// prelisten device is released all the same. The stream is freed before the device it plays on.
void TArchiveFrm::StopPlayback()
{
    if (FPlayChan) {
        audio::StreamFree(FPlayChan);
        ClearPlayingMarks();
        Model->Refresh();
    }
    FPlayChan = 0;
    FreePrelistenDevice();
}

void TArchiveFrm::PauseOrResume()
{
    // A paused stream goes on from where it stood, as false asks for no restart.
    if (audio::ChannelIsActive(FPlayChan) == audio::ACTIVE_PAUSED)
        audio::ChannelPlay(FPlayChan, false);
    else
        audio::ChannelPause(FPlayChan);
}

// Polls the channel instead of waiting for a signal. When a file ends by itself, the text and the
// bar return to zero here, but the stream stays allocated until the next Play, Stop or close.
void TArchiveFrm::PlayerTimerTimer()
{
    const int64_t len = ChannelMs(FPlayChan, FPlayChan ? audio::ChannelGetLength(FPlayChan) : 0);
    const int64_t pos = ChannelMs(FPlayChan, FPlayChan ? audio::ChannelGetPosition(FPlayChan) : 0);
    const int state = FPlayChan ? audio::ChannelIsActive(FPlayChan) : audio::ACTIVE_STOPPED;
    // A zero length leaves here as well, so the division further down cannot be by zero.
    if (len == 0 || (state != audio::ACTIVE_PLAYING && state != audio::ACTIVE_PAUSED)) {
        lbTime->setText(QStringLiteral("00:00/00:00"));
        TBar1->setValue(0);
        return;
    }
    // Dashes stand for a position of 0 or one that could not be read.
    const QString unknown = QStringLiteral("\u2013\u2013:\u2013\u2013");
    lbTime->setText(QStringLiteral("%1/%2").arg(pos > 0 ? DurationText(pos) : unknown, DurationText(len)));
    // At 30000 ms of 120000 the bar stands at 250. While the mouse holds the bar, its value is
    // left to the user.
    if (FUpdateTrackBar)
        TBar1->setValue(int(pos * 1000 / len));
}

// Only the last entry is looked at, and just its row is redrawn, so the tick costs little even
// with a long archive.
void TArchiveFrm::PendingTimerTimer()
{
    if (!ArchiveList.isEmpty() && ArchiveList.last().Pending)
        Model->RefreshRow(int(ArchiveList.size()) - 1);
}

// Turns the click's x into thousandths of the bar: in a bar 210 pixels wide the span is 200, so x
// = 50 gives 250. Clicks past either end are clamped to 0 or 1000. Playback itself does not move
// until the button is released.
void TArchiveFrm::TBar1MouseDown(int x)
{
    FUpdateTrackBar = false;
    // A bar too narrow to point into counts its whole width as the start.
    const int span = TBar1->width() - 10;
    const double pos = span > 0 ? std::trunc(double(x) / span * 1000) : 0;
    TBar1->setValue(int(std::clamp(pos, 0.0, 1000.0)));
}

// Seeks to the bar's value, computed in bytes. With float stereo a frame is 2 * 4 = 8 bytes: value
// 333 of 705608 bytes gives 234967, which is cut to 234960.
void TArchiveFrm::TBar1MouseUp()
{
    const int64_t len = FPlayChan ? audio::ChannelGetLength(FPlayChan) : 0;
    audio::ChannelInfo info;
    if (len > 0 && audio::ChannelGetInfo(FPlayChan, &info)) {
        // A whole frame, so the channels stay in their places.
        const int64_t frame = int64_t(info.chans) * ((info.flags & audio::SAMPLE_FLOAT) ? 4 : 2);
        int64_t target = int64_t(std::trunc(TBar1->value() / 1000.0 * double(len)));
        target -= frame > 0 ? target % frame : 0;
        audio::ChannelSetPosition(FPlayChan, uint64_t(target));
    }
    // Also reached when there was nothing to seek in, or the bar would stay frozen.
    FUpdateTrackBar = true;
}

// Asks first, even when nothing is selected, then deletes the selected rows, with or without their
// files. A recording still running is skipped.
void TArchiveFrm::DeleteSelected(bool KeepFile)
{
    // The question comes from the language file, with an English text when it has none.
    QString question = LangString(QStringLiteral("confirm"));
    if (question.isEmpty())
        question = QStringLiteral("Are you sure?");
    if (MyMessageBox(question, QStringLiteral("Delete"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Row numbers are copied before the first deletion, because each one can shorten the model and
    // change the live selection.
    QSet<int> selected;
    for (const QModelIndex& index : lvHistory->selectionModel()->selectedRows())
        selected.insert(index.row());
    if (selected.isEmpty())
        return;
    const int first = *std::min_element(selected.cbegin(), selected.cend());
    // Stops repainting during the loop. Any exception is caught below so that the call turning
    // updates on again is reached in every case.
    lvHistory->setUpdatesEnabled(false);
    try {
        // From the last row up, so the rows still to visit keep their index.
        for (int i = Model->RowCount() - 1; i >= 0; --i)
            if (selected.contains(i) && i < ArchiveList.size() && !ArchiveList.at(i).Pending)
                DeleteArchiveItem(i, KeepFile);
    } catch (...) {
        // What was deleted stays deleted; the selection is put right below.
    }
    // Rows are positions, so the old selection would now mark other recordings: after deleting
    // rows 3 and 5, the former row 4 is row 3 and the former row 6 is row 4.
    lvHistory->selectionModel()->clearSelection();
    // Selects whatever now stands where the topmost deleted row was, so keyboard users keep their
    // place. If the end of the list went, that row no longer exists and nothing is selected.
    if (first >= 0 && first < Model->RowCount()) {
        const QModelIndex index = Model->index(first, 0);
        lvHistory->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    lvHistory->setUpdatesEnabled(true);
    Model->Refresh();
}

void TArchiveFrm::OpenContainingFolder()
{
    const int i = FirstSelectedRow();
    if (i < 0 || i >= ArchiveList.size())
        return;
    // A file name without a folder leaves this empty, and then nothing is opened.
    const QString folder = WithoutTrailingSeparator(FolderPart(ArchiveList.at(i).Filename));
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Runs at each showing, so a changed font, locale or screen-reader setting is taken up when the
// window is next opened.
void TArchiveFrm::showEvent(QShowEvent* event)
{
    SetDefaultFormFont(this);
    // The date column as wide as a long date of the locale (with the time in
    // screen-reader mode) and its image need.
    QString sample = QLocale().toString(QDate(2026, 12, 28), QLocale::ShortFormat);
    if (Settings && Settings->ScreenReaderMode)
        sample += QLatin1Char(' ') + QLocale().toString(QTime(23, 59, 59), QLocale::ShortFormat);
    QFont bold = lvHistory->font(); // the playing row
    bold.setBold(true);
    const int dateWidth = QFontMetrics(bold).horizontalAdvance(sample) + lvHistory->iconSize().width()
        + lvHistory->style()->pixelMetric(QStyle::PM_SmallIconSize) + 16;
    // Never narrower than the 100 pixels the constructor gave the column.
    lvHistory->header()->resizeSection(TArchiveListModel::colDate, std::max(100, dateWidth));
    QWidget::showEvent(event);
}

// Closing ends playback and frees the device, but only hides the window; ShowArchiveBrowser brings
// the same one back.
void TArchiveFrm::closeEvent(QCloseEvent* event)
{
    StopPlayback();
    QWidget::closeEvent(event);
}

// Catches Escape when a control other than the list has the focus; the list's own Escape is taken
// by the event filter.
void TArchiveFrm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returning true keeps the key from the tree view, which would otherwise handle Enter itself.
// Other keys pass on, so arrows and typing still move through the list.
bool TArchiveFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lvHistory && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            PlaySelected();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Null until the browser is first opened, and again once the window has been deleted.
TArchiveFrm* ArchiveFrm()
{
    return g_archiveFrm.data();
}

// Creates the window at the first call and reuses it afterwards, so its position, size and
// selection last between openings.
void ShowArchiveBrowser(QWidget* parent)
{
    if (!g_archiveFrm) {
        g_archiveFrm = new TArchiveFrm(parent);
        g_archiveFrm->Init();
        // Centres the window on its parent: a parent at (100, 100) sized 800 x 600 has its centre
        // at (499, 399), and minus (319, 209) for a window of 640 x 420 that gives (180, 190).
        if (parent)
            g_archiveFrm->move(parent->geometry().center() - g_archiveFrm->rect().center());
        KeepFormInWorkArea(g_archiveFrm);
    }
    g_archiveFrm->show();
    // At every open: a window left where no monitor is now comes back.
    EnsureFormOnScreen(g_archiveFrm);
    // Showing does nothing for a window that is already open, so it is also brought to the front
    // and given the focus.
    g_archiveFrm->raise();
    g_archiveFrm->activateWindow();
}

} // namespace kelvoro
