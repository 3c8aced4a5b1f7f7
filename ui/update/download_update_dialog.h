#pragma once
// TDownloadUpdateFrm, ShowDownloadUpdate and InstallUpdate: the "Downloading"
// window. It fetches the setup of the newer version and its signature into
// the data folder's "Temp" folder on a worker thread, shows the progress,
// and enables Install once the signature has been checked. Install hands the
// installation over to a copy of the guard (its reinstall mode runs the
// setup with administrator rights and starts the program again) and closes
// the program. Main thread only.
#include "ui/update/setup_download.h"
#include "ui/update/update_dialog_common.h"

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvoro {

// What the window downloads; the program only ever downloads its update.
enum TDownloadKind { dkUpdate };

class TDownloadUpdateFrm : public TUpdateDialog {
    Q_OBJECT

public:
    explicit TDownloadUpdateFrm(QWidget* parent = nullptr);
    ~TDownloadUpdateFrm() override;

    // Set by the opener before the window is shown.
    QString Software;
    QString UsrDir;
    THandOverCb HandOverCb;
    TProcedure CloseProgramCb;
    QString LangFile;
    TDownloadKind Kind = dkUpdate;

    // Progress of the transfer: the bar and "%.1f MB / %.1f MB" (total -1
    // when the server announced none).
    void WMDownloadProgress(qint64 received, qint64 total);
    // The end of the transfer: failed closes the window; otherwise Install
    // is enabled and focused.
    void WMDownloadDone(bool failed);

    // Asks whether the program may be closed and installs on Yes.
    void btInstallClick();
    // Checks the setup once more and hands the install over to the guard.
    void InstallUpdate();

    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* btInstall = nullptr;
    QPushButton* btCancel = nullptr;
    QLabel* sRestart = nullptr; // hidden source of the install question

protected:
    void reject() override;

private:
    void FormShow() override;
    void StartDownload();

    TSetupPaths FPaths;
    std::shared_ptr<TSetupDownload> FDownload;
};

// Shows the window modally over parent (nullptr: no owner; the download
// starts when it shows) and frees it afterwards.
void ShowDownloadUpdate(const QString& ASoftware, const QString& AUsrDir, const THandOverCb& AHandOverCb,
                        const TProcedure& ACloseProgramCb, const QString& ALangFile, QWidget* AParent = nullptr);

// The download window over parent for Kelvoro's update ("kv"), its data
// folder and language file, with HandOverToGuard for the install;
// closeProgram ends the program once the guard has taken the install over.
// Main thread.
void OpenDownloadUpdateWindow(QWidget* parent, const TProcedure& closeProgram);

// The hand-over of the program: the watchdog client ends the guard, copies it
// into the data folder, writes the marker file and starts the copy in its
// reinstall mode; when that fails, a guard that was running is started again.
// "" on success, else the error text. The main window passes it to
// ShowCheckUpdate.
QString HandOverToGuard(const QString& programFolder, const QString& dataFolder);

// "%.1f MB / %.1f MB" in the user's locale; "%.1f MB" when the total is unknown.
QString DownloadProgressText(qint64 received, qint64 total);

} // namespace kelvoro
