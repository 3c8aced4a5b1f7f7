#pragma once
// What the two update windows share: the procedures the main window hands
// them for the install, their base class, the font of their texts and
// buttons, and placing a window in the middle of the main window. Main
// thread only.
#include <QDialog>
#include <QString>

#include <functional>

class QWidget;

namespace kelvoro {

// A procedure without arguments (closing the program).
using TProcedure = std::function<void()>;
// Ends the running guard and starts its copy in the reinstall mode for the
// program folder and the data folder: "" on success, else the error text
// (and a guard that was running runs again).
using THandOverCb = std::function<QString(const QString& programFolder, const QString& dataFolder)>;

// TUpdateDialog: a fixed-size dialog whose FormShow runs when it is first
// shown; in screen-reader mode (the application's tag) its texts become tab
// stops first.
class TUpdateDialog : public QDialog {
    Q_OBJECT

public:
    explicit TUpdateDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    // Translates, sets the font, centres the window and starts its work.
    virtual void FormShow() = 0;

private:
    bool FShown = false;
};

// Every button and text of the window in the system's UI font at 10 points.
void SetUpdateWindowFont(QWidget* window);
// Centres the window on the main window (on the screen when there is none).
void CenterOnMainForm(QWidget* window);

} // namespace kelvoro
