/*
 * Runs the download window: showing it starts one worker thread, which does the transfer and
 * reports back only by queueing calls to the main thread. Window and worker share the
 * TSetupDownload through a shared_ptr, so either may end first, and the queued calls do nothing
 * once the window is gone. A failed or cancelled run closes the window; a finished one enables
 * Install. Installing checks the signature again, then hands over to the guard, and closes the
 * program only when the hand-over returned no error.
 */
#include "ui/update/download_update_dialog.h"

#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/gui/translation.h"
#include "core/settings/data_folders.h"
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "platform/os/watchdog_socket.h"
#include "recorder/watchdog_client.h"
#include "ui/update/update_servers.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <climits>

namespace kelvoro {

namespace {

// Sizes are shown in units of 1024 * 1024 bytes: 1572864 bytes read as 1.5 MB.
constexpr double kMegabyte = 1048576.0;
// The shortest time between two progress reports, so that a fast transfer does not flood the main
// thread's queue.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

QString UpdateKeyFile()
{
    return JoinPath(ProgramFolder, QString::fromLatin1(os::kUpdateKeyFileName));
}

// The download thread's question after a failure: Yes opens the web site.
void AskAfterFailure(const QString& error, const TUpdateServers& servers)
{
    // Both values go into one arg() call, so a "%2" inside the error text is left as it is and not
    // replaced.
    const QString text = QStringLiteral("An error occurred while downloading: %1\n"
                                        "Do you want to visit the %2 web site to download the update manually?")
                             .arg(error, servers.WebSiteName());
    // The lambda borrows text and servers by reference. That works because RunInMainThread keeps
    // this thread waiting until the question is answered.
    RunInMainThread([&] {
        if (MyMessageBox(text, QStringLiteral("Error"), MB_YESNO | MB_ICONERROR) == IDYES)
            QDesktopServices::openUrl(QUrl(servers.WebSite));
    });
}

} // namespace

QString HandOverToGuard(const QString& programFolder, const QString& dataFolder)
{
    return TheWatchdogClient().HandOverToUpdate(programFolder, dataFolder);
}

QString DownloadProgressText(qint64 received, qint64 total)
{
    // The decimal sign follows the user's locale, but thousands are not grouped: 1500 MB reads
    // "1500.0", not "1,500.0".
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString got = locale.toString(double(received) / kMegabyte, 'f', 1);
    if (total < 0)
        return QStringLiteral("%1 MB").arg(got);
    return QStringLiteral("%1 MB / %2 MB").arg(got, locale.toString(double(total) / kMegabyte, 'f', 1));
}

TDownloadUpdateFrm::TDownloadUpdateFrm(QWidget* parent) : TUpdateDialog(parent)
{
    setObjectName(QStringLiteral("DownloadUpdateFrm"));
    setWindowTitle(QStringLiteral("Downloading"));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    // An empty range makes the bar a busy indicator until a report brings a known total.
    ProgressBar1->setRange(0, 0);
    Label1 = new QLabel(QStringLiteral("SIZE"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    btInstall = new QPushButton(QStringLiteral("Install"), this);
    btInstall->setObjectName(QStringLiteral("btInstall"));
    btInstall->setEnabled(false);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    sRestart = new QLabel(QStringLiteral("Kelvoro needs to be closed in order to install an update. Proceed?"), this);
    sRestart->setObjectName(QStringLiteral("sRestart"));
    sRestart->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btInstall);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    ProgressBar1->setMinimumWidth(360);

    connect(btInstall, &QPushButton::clicked, this, [this] { btInstallClick(); });
    // reject is virtual, so this connection reaches the override below, which also stops the
    // transfer.
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TDownloadUpdateFrm::~TDownloadUpdateFrm()
{
    // Covers a window freed without reject. After the run has ended this only sets a flag, as no
    // client is registered any more.
    if (FDownload)
        FDownload->Cancel();
}

void TDownloadUpdateFrm::reject()
{
    // Cancel stops the transfer; the download thread removes what it wrote.
    if (FDownload)
        FDownload->Cancel();
    // Ends exec(). FDownload may still be null here, when the software index was invalid and no
    // download was ever made.
    QDialog::reject();
}

void TDownloadUpdateFrm::FormShow()
{
    if (!LangFile.isEmpty())
        TranslateComponent(this, LangFile, QStringLiteral("Download.Captions"));
    // Label, captions and font all affect the size of the window, so it is centred after them. The
    // download starts last, when the window is ready for its reports.
    Label1->setText(QStringLiteral("Downloading..."));
    SetUpdateWindowFont(this);
    CenterOnMainForm(this);
    StartDownload();
}

void TDownloadUpdateFrm::StartDownload()
{
    const TUpdateServers servers = UpdateServers();
    TProductNames product;
    if (!LookupProduct(Software, &product)) {
        MyMessageBox(QStringLiteral("Installing an update failed: invalid software index."), QStringLiteral("Error"),
                     MB_ICONERROR);
        // Queued, so that the window closes from the event loop after this method has returned,
        // not in the middle of FormShow.
        QMetaObject::invokeMethod(this, [this] { WMDownloadDone(true); }, Qt::QueuedConnection);
        return;
    }
    FPaths = SetupPathsFor(product, UsrDir, servers);
    FDownload = std::make_shared<TSetupDownload>();

    // The worker gets copies of all it needs and never touches the window's own fields, since the
    // window may be freed while the transfer still runs. self may only be tested on the main
    // thread, where the window lives.
    const QPointer<TDownloadUpdateFrm> self(this);
    const std::shared_ptr<TSetupDownload> download = FDownload;
    const TSetupPaths paths = FPaths;
    const QString userAgent = DownloadUserAgent(Software);
    const QString keyFile = UpdateKeyFile();
    TVXThread* thread = TVXThread::CreateAnonymousThread([=] {
        // Starts one interval in the past, so the very first report passes.
        auto last = std::chrono::steady_clock::now() - kProgressInterval;
        const TDownloadResult result =
            download->Run(paths, userAgent, keyFile, servers, [&](qint64 received, qint64 total) {
                const auto now = std::chrono::steady_clock::now();
                // Drops reports that come too early: of reports at 0, 40 and 110 ms the one at 40
                // is dropped. The report with received equal to total passes at any time, or the
                // bar could stop short of its end.
                if (now - last < kProgressInterval && received != total)
                    return;
                last = now;
                QueueToMainThread([self, received, total] {
                    if (self)
                        self->WMDownloadProgress(received, total);
                });
            });
        try {
            // A cancelled run asks nothing. After a failure the question comes before
            // WMDownloadDone, so the window stays open behind it until it is answered.
            if (result.Status == TDownloadResult::Failed)
                AskAfterFailure(result.Error, servers);
        } catch (const std::exception&) {
            // The program is closing: nobody is left to ask.
        }
        // Sent for every outcome. After a cancel the window is usually gone already, and the call
        // then does nothing.
        QueueToMainThread([self, failed = result.Status != TDownloadResult::Done] {
            if (self)
                self->WMDownloadDone(failed);
        });
    });
    try {
        thread->Start();
    } catch (const EThread& e) {
        // A thread that never started has to be deleted here. The window then closes the same way
        // as after a failed transfer.
        delete thread;
        MyMessageBox(QString::fromUtf8(e.what()), QStringLiteral("Error"), MB_ICONERROR);
        QMetaObject::invokeMethod(this, [this] { WMDownloadDone(true); }, Qt::QueuedConnection);
    }
}

void TDownloadUpdateFrm::WMDownloadProgress(qint64 received, qint64 total)
{
    // A total of 0 is treated like an unknown one, since it gives the bar no scale.
    if (total > 0) {
        // The bar counts in int: larger sizes are shown in coarser units.
        int shift = 0;
        // For 6 GiB (6442450944 bytes) one halving gives 3221225472, still above INT_MAX; the
        // second gives 1610612736, so shift is 2. The received bytes are shifted by the same
        // amount to keep the proportion.
        while ((total >> shift) > INT_MAX)
            ++shift;
        ProgressBar1->setRange(0, int(total >> shift));
        // Capped at the total, because QProgressBar ignores a value outside its range.
        ProgressBar1->setValue(int(std::min(received, total) >> shift));
    } else {
        ProgressBar1->setRange(0, 0);
    }
    Label1->setText(DownloadProgressText(received, total));
}

void TDownloadUpdateFrm::WMDownloadDone(bool failed)
{
    if (failed) {
        // Also calls Cancel on the download, which has no effect on a run that has already ended.
        reject();
        return;
    }
    // A full bar whatever was known before: without an announced total it would otherwise stay a
    // busy indicator.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(1);
    btInstall->setEnabled(true);
    btInstall->setDefault(true);
    btInstall->setFocus();
    Label1->setText(QStringLiteral("Downloaded successfully"));
}

void TDownloadUpdateFrm::btInstallClick()
{
    if (MyMessageBox(sRestart->text(), QStringLiteral("Update"), MB_YESNO | MB_ICONWARNING) == IDYES)
        InstallUpdate();
}

void TDownloadUpdateFrm::InstallUpdate()
{
    // The steps run in this order and the first error ends them; an empty string means that the
    // guard has taken the install over.
    const QString error = [this]() -> QString {
        if (!LookupProduct(Software, nullptr))
            return QStringLiteral("Installing an update failed: invalid software index.");
        // The file may have changed since it was checked.
        if (const QString why = CheckSetupSignature(FPaths.SetupFile, FPaths.SignatureFile, UpdateKeyFile());
            !why.isEmpty()) {
            // Trying again cannot help with files that fail the check, so Install stays off and a
            // new download is needed. The other errors leave the button enabled.
            btInstall->setEnabled(false);
            return QStringLiteral("The update cannot be installed: %1").arg(why);
        }
        // Calling an empty std::function would throw, so a missing callback becomes an error text.
        if (!HandOverCb)
            return QStringLiteral("The update cannot be installed: there is no watchdog to hand it to.");
        return HandOverCb(ProgramFolder, UsrDir);
    }();
    if (!error.isEmpty()) {
        MyMessageBox(error, QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    // Closing the program may free this window, so it is only touched afterwards if it still
    // exists. This point is reached only after a successful hand-over; any error returns above and
    // leaves the program running.
    const QPointer<TDownloadUpdateFrm> self(this);
    if (CloseProgramCb)
        CloseProgramCb();
    if (self)
        self->accept();
}

void ShowDownloadUpdate(const QString& ASoftware, const QString& AUsrDir, const THandOverCb& AHandOverCb,
                        const TProcedure& ACloseProgramCb, const QString& ALangFile, QWidget* AParent)
{
    auto dialog = std::make_unique<TDownloadUpdateFrm>(AParent);
    // The fields must be set before exec(), because showing the window starts the download with
    // them.
    dialog->Software = ASoftware;
    dialog->UsrDir = AUsrDir;
    dialog->HandOverCb = AHandOverCb;
    dialog->CloseProgramCb = ACloseProgramCb;
    dialog->LangFile = ALangFile;
    dialog->Kind = dkUpdate;
    dialog->setWindowModality(Qt::ApplicationModal);
    // Blocks in its own event loop until accept or reject; the dialog is then freed on return,
    // even though it may have a parent.
    dialog->exec();
}

void OpenDownloadUpdateWindow(QWidget* parent, const TProcedure& closeProgram)
{
    ShowDownloadUpdate(QString::fromLatin1(kKelvoroSoftware), DataFolder, HandOverToGuard, closeProgram, LangFileName,
                       parent);
}

} // namespace kelvoro
