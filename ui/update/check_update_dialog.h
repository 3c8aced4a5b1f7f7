#pragma once
// TCheckUpdateFrm and ShowCheckUpdate: the "Check for Updates" window. It
// shows the installed and the latest version and one of three outcomes: the
// program is up to date; a newer version is offered for download and install
// (the download window, ui/update/download_update_dialog.h); or the check
// failed, with a button that opens the web site. Main thread only.
#include "ui/update/update_dialog_common.h"

class QLabel;
class QPushButton;
class QWidget;

namespace kelvoro {

class TCheckLatestThrd;

class TCheckUpdateFrm : public TUpdateDialog {
    Q_OBJECT

public:
    explicit TCheckUpdateFrm(QWidget* parent = nullptr);
    ~TCheckUpdateFrm() override;

    // Set by the opener before the window is shown.
    QString Software;       // the software index ("kv")
    QString UsrDir;         // the data folder (the download goes under it)
    THandOverCb HandOverCb; // hands the install over to the guard
    TProcedure CloseProgramCb;
    QString LangFilePath;   // the language file

    // The check's end: shows the outcome of the global result.
    void ShowResult(TCheckLatestThrd* sender);

    QLabel* Label1 = nullptr;      // "Installed version:"
    QLabel* Label2 = nullptr;      // the installed version
    QLabel* Label3 = nullptr;      // "Current version:"
    QLabel* Label4 = nullptr;      // the latest version
    QWidget* Panel1 = nullptr;     // the outcome, hidden until there is one
    QLabel* lbRes = nullptr;       // the outcome sentence
    QPushButton* btInstall = nullptr;
    QPushButton* VXUrlLabel2 = nullptr; // "What's new"
    QPushButton* Button1 = nullptr;     // "Close"
    // Hidden sources of translated texts.
    QLabel* sLatest = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* VXURLLabel1 = nullptr;

private:
    void FormShow() override;
    void StartCheck();
    void DownloadUpdateClick();
    void VisitWebSiteClick();
    void WhatsNewCLick();
};

// The window while it is open, nullptr otherwise.
extern TCheckUpdateFrm* CheckUpdateFrm;

// Shows the window modally over parent (nullptr: no owner) and frees it
// afterwards.
void ShowCheckUpdate(const QString& ASoftware, const QString& AUsrDir, const THandOverCb& AHandOverCb,
                     const TProcedure& ACloseProgramCb, const QString& ALangFilePath, QWidget* AParent = nullptr);

// The main window's "Check for Updates" (and its new-version item): the
// window over parent for Kelvoro ("kv"), its data folder and language file,
// with HandOverToGuard for the install; closeProgram ends the program once
// the guard has taken the install over. Main thread.
void OpenCheckUpdateWindow(QWidget* parent, const TProcedure& closeProgram);

// The latest version as shown: control characters dropped, at most 40 characters.
QString DisplayedVersion(const QString& version);

} // namespace kelvoro
