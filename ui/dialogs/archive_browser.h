#pragma once
// TArchiveFrm: the archive browser, a window listing every recorded file of
// the archive index (ArchiveList), in which the user pre-listens a file on
// the pre-listen output device (pause, seek, stop), deletes entries with or
// without their files and opens the folder of a file. TArchiveListModel is
// its list: a table model over ArchiveList that the archive index keeps in
// step through TArchiveListView. Main thread only.
#include "platform/audio/handles.h"
#include "recorder/archive/archive_index.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QWidget>

#include <cstdint>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QTreeView;

namespace kelvoro {

class TTBar;
class TVXButtonAcc;

// A duration of ms milliseconds: "h:mm:ss" from one hour on, else "mm:ss".
QString DurationText(int64_t ms);

// Rows are the entries of ArchiveList by index; the row count is the one the
// archive index last set, and rows beyond the list stay empty.
class TArchiveListModel : public QAbstractTableModel, public TArchiveListView {
    Q_OBJECT
public:
    enum TColumn { colDate, colTime, colLength, colFile, colPath, colCount };

    explicit TArchiveListModel(QObject* parent = nullptr);
    ~TArchiveListModel() override;

    // The view scrolled and asked for visibility (may be null).
    void SetView(QTreeView* view) { FView = view; }
    void SetColumnCaption(int column, const QString& caption);
    QString ColumnCaption(int column) const { return FCaptions.value(column); }
    // Repaints every row.
    void Refresh();

    // TArchiveListView
    int RowCount() const override { return FCount; }
    void SetRowCount(int count, bool repaint) override;
    bool IsRowVisible(int row) const override;
    void ScrollToRow(int row) override;
    void RefreshRow(int row) override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int FCount = 0;
    QTreeView* FView = nullptr;
    QStringList FCaptions;
    QIcon FRecordIcon;
    QIcon FAudioIcon;
};

class TArchiveFrm : public QWidget {
    Q_OBJECT
public:
    explicit TArchiveFrm(QWidget* parent = nullptr);
    ~TArchiveFrm() override;

    // Translates, takes the archive list's count and scrolls to its end.
    void Init();
    // Section "Archive" of the language file; the column captions from
    // [Archive.Columns] c0..c4.
    void Translate();

    // Pre-listens the first selected entry on the pre-listen device.
    void PlaySelected();
    // Ends pre-listening and releases the pre-listen device.
    void StopPlayback();
    // Resumes a paused file, pauses one that plays.
    void PauseOrResume();
    // Deletes the selected entries (KeepFile: only from the list) after the
    // question; the entry being recorded is never deleted.
    void DeleteSelected(bool KeepFile);
    // Opens the folder of the first selected entry in the file manager.
    void OpenContainingFolder();

    // The 50 ms and 1000 ms timer handlers.
    void PlayerTimerTimer();
    void PendingTimerTimer();
    // The position bar's press and release (x in the bar's coordinates).
    void TBar1MouseDown(int x);
    void TBar1MouseUp();

    audio::Handle PlayChan() const { return FPlayChan; }
    bool UpdateTrackBar() const { return FUpdateTrackBar; }

    TArchiveListModel* Model = nullptr;
    QTreeView* lvHistory = nullptr;
    TVXButtonAcc* btPlay = nullptr;
    TVXButtonAcc* btPause = nullptr;
    TVXButtonAcc* btStop = nullptr;
    TTBar* TBar1 = nullptr;
    QLabel* lbTime = nullptr;
    QTimer* PlayerTimer = nullptr;
    QTimer* PendingTimer = nullptr;
    QMenu* pmHsLst = nullptr;
    QAction* Play1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* Deletefromlistbutkeepthefile1 = nullptr;
    QAction* OpenContainingFolder1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ResizeBar();
    int FirstSelectedRow() const;

    audio::Handle FPlayChan = 0;
    bool FUpdateTrackBar = true;
};

// The one archive browser of the program (created at the first call), or
// null before it.
TArchiveFrm* ArchiveFrm();

// Shows the archive browser without modality, creating it on first use.
void ShowArchiveBrowser(QWidget* parent);

} // namespace kelvoro
