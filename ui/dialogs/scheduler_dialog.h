#pragma once
// TSchedulerFrm: the scheduler window, in which the user marks the hours of
// the week the recorder records. It edits the settings' Schedule in place
// (the data module reads it on every tick) and never saves the settings
// itself. In screen-reader mode the grid gives way to 168 labelled check
// boxes, built once. One window for the whole run, hidden on close. Main
// thread only.
#include <QPoint>
#include <QVector>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTableView;
class QTimer;

namespace kelvoro {

class TScheduleModel;

class TSchedulerFrm : public QWidget {
    Q_OBJECT
public:
    explicit TSchedulerFrm(QWidget* parent = nullptr);

    // Section "Scheduler" of the language file.
    void Translate();

    // Every cell of the selected rectangle gets Value ('0' or '1').
    void SetSelection(QChar Value);
    // The menu commands: "Check" / "Uncheck" with the pointer position the
    // menu opened at (global coordinates), and "Check all".
    void CheckOrUncheck(QChar Value, const QPoint& popupPoint);
    void CheckAll();
    // The screen-reader boxes: built once, then only set from the schedule.
    void CreateAccessibleCheckboxes();
    void SyncCheckboxes();
    // The check box of a schedule position (1..168); null before they exist.
    QCheckBox* CheckBoxAt(int position) const { return FCbAcc.value(position); }

    QLabel* Label7 = nullptr;
    QLabel* lbldchint = nullptr;
    QTableView* StringGrid1 = nullptr;
    TScheduleModel* Model = nullptr;
    QLabel* lbActiveCell = nullptr;
    QTimer* Timer3 = nullptr;
    QMenu* pmHours = nullptr;
    QAction* Check1 = nullptr;
    QAction* Uncheck1 = nullptr;
    QAction* Selectall1 = nullptr;
    QMenu* pmHoursAcc = nullptr;
    QAction* CheckAll1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SizeColumns();
    void ShowActiveCell(int column, int row);
    void ToggleCellAt(const QPoint& viewportPos);
    QModelIndex DataCellAt(const QPoint& globalPos) const;

    QVector<QCheckBox*> FCbAcc; // by schedule position; empty until built
    QPoint PopupPoint;
    QWidget* FGridPage = nullptr;
};

// Shows the scheduler window without modality, creating it on first use.
void ShowSchedulerDialog(QWidget* parent);
// The window, or null before the first ShowSchedulerDialog.
TSchedulerFrm* SchedulerFrm();

} // namespace kelvoro
