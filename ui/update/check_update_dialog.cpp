/*
 * Shows the installed and the newest version and offers what fits the outcome of an update check.
 * FormShow translates the captions and starts a TCheckLatestThrd, whose callback leads to
 * ShowResult. That method reads the result through GetUpdateCheckResult and sets the message and
 * the buttons from it. The fields that ShowCheckUpdate fills in are needed from the start of the
 * check until the download is opened, so they must be set before the dialog runs.
 */
#include "ui/update/check_update_dialog.h"

#include "core/gui/translation.h"
#include "core/settings/data_folders.h"
#include "ui/update/download_update_dialog.h"
#include "ui/update/update_check.h"
#include "ui/update/update_servers.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace kelvoro {

// ShowCheckUpdate points this at its dialog while that runs and sets it back to null afterwards.
TCheckUpdateFrm* CheckUpdateFrm = nullptr;

namespace {

QLabel* NewText(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Without this Qt would guess whether a text is markup. Label4 later shows a version string
    // that is not fixed in the program, and it has to appear literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // In a dialog an auto-default button becomes the default one when it gets the focus. Switched
    // off, Button1 stays the default even after ShowResult focuses btInstall.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Makes a version string fit for a label: control and format characters, such as line breaks and
// marks that change the text direction, are dropped before the length is measured. A string of 50
// remaining characters becomes the first 39 and an ellipsis, 40 in all. An empty string stays
// empty.
QString DisplayedVersion(const QString& version)
{
    QString shown;
    for (const QChar c : version) {
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            shown += c;
    }
    constexpr qsizetype kMax = 40;
    if (shown.size() > kMax)
        shown = shown.left(kMax - 1) + QChar(0x2026);
    return shown;
}

TCheckUpdateFrm::TCheckUpdateFrm(QWidget* parent) : TUpdateDialog(parent)
{
    setObjectName(QStringLiteral("CheckUpdateFrm"));
    setWindowTitle(QStringLiteral("Check for Updates"));

    Label1 = NewText(this, "Label1", QStringLiteral("Installed version:"));
    Label2 = NewText(this, "Label2", QStringLiteral("..."));
    Label3 = NewText(this, "Label3", QStringLiteral("Current version:"));
    Label4 = NewText(this, "Label4", QStringLiteral("please wait..."));
    for (QLabel* l : {Label1, Label3}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    lbRes = NewText(Panel1, "lbRes", QString());
    lbRes->setWordWrap(true);
    btInstall = NewButton(Panel1, "btInstall", QStringLiteral("Install the latest version"));
    VXUrlLabel2 = NewButton(Panel1, "VXUrlLabel2", QStringLiteral("What's new"));
    auto* panelButtons = new QHBoxLayout;
    panelButtons->addWidget(btInstall);
    panelButtons->addWidget(VXUrlLabel2);
    panelButtons->addStretch();
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(lbRes);
    panelLayout->addLayout(panelButtons);
    // The panel stays hidden until ShowResult has an outcome to put into it.
    Panel1->hide();

    Button1 = NewButton(this, "Button1", QStringLiteral("Close"));
    Button1->setDefault(true);

    // These three labels are stores of text and stay hidden. ShowResult copies sLatest or Label5
    // into lbRes and VXURLLabel1 onto btInstall, so whatever wording they hold by then, translated
    // or not, is what the user reads.
    sLatest = NewText(this, "sLatest", QStringLiteral("You're using the latest version."));
    Label5 = NewText(this, "Label5", QStringLiteral("A new version of Kelvoro is available!"));
    VXURLLabel1 = NewText(this, "VXURLLabel1", QStringLiteral("Install the latest version"));
    for (QLabel* hidden : {sLatest, Label5, VXURLLabel1})
        hidden->hide();

    auto* versions = new QGridLayout;
    versions->setHorizontalSpacing(12);
    versions->addWidget(Label1, 0, 0);
    versions->addWidget(Label2, 0, 1);
    versions->addWidget(Label3, 1, 0);
    versions->addWidget(Label4, 1, 1);
    versions->setColumnStretch(1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    // The dialog follows its layout's size hint, so it grows by itself when Panel1 appears, and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(12);
    layout->addLayout(versions);
    layout->addWidget(Panel1);
    layout->addLayout(bottom);
    // Room for the outcome sentence on one line, also in longer translations.
    Label4->setMinimumWidth(240);

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(VXUrlLabel2, &QPushButton::clicked, this, [this] { WhatsNewCLick(); });
    // One button serves two purposes, chosen by the property that ShowResult sets. While the
    // property is unset it reads as false and a click opens the web site.
    connect(btInstall, &QPushButton::clicked, this, [this] {
        if (btInstall->property("offersDownload").toBool())
            DownloadUpdateClick();
        else
            VisitWebSiteClick();
    });
}

TCheckUpdateFrm::~TCheckUpdateFrm() = default;

void TCheckUpdateFrm::FormShow()
{
    // Translating comes before StartCheck, so that a caption cannot overwrite what StartCheck
    // writes into Label2 and Label4.
    if (!LangFilePath.isEmpty())
        TranslateComponent(this, LangFilePath, QStringLiteral("Update.Captions"));
    StartCheck();
    SetUpdateWindowFont(this);
    // Centring comes last, because the font set just before can change the dialog's size.
    CenterOnMainForm(this);
}

void TCheckUpdateFrm::StartCheck()
{
    // The user may close the dialog while the check still runs. The QPointer is null once the
    // dialog is destroyed, and the callback then does nothing.
    QPointer<TCheckUpdateFrm> self(this);
    auto* thread = new TCheckLatestThrd(Software, false, [self](TCheckLatestThrd* sender) {
        if (self)
            self->ShowResult(sender);
    });
    thread->SetCheckForm(this);
    try {
        thread->Start();
    } catch (const std::exception&) {
        // A thread that failed to start is deleted here; after a successful start this method does
        // not touch it again. No callback is awaited in this case, so Panel1 stays hidden and only
        // "n/a" tells of the failure.
        delete thread;
        Label4->setText(QStringLiteral("n/a"));
    }
    Label2->setText(GetUpdateCheckResult().InstalledVer);
}

void TCheckUpdateFrm::ShowResult(TCheckLatestThrd*)
{
    // The local copy makes the version shown and the outcome chosen below come from the same
    // result. DisplayedVersion changes only the text on the label; the evaluation gets the values
    // as they were delivered.
    const TUpdateCheckResult result = GetUpdateCheckResult();
    Panel1->show();
    Label4->setText(DisplayedVersion(result.LatestVer));
    switch (EvaluateUpdateCheck(result)) {
    case TUpdateOutcome::Latest:
        lbRes->setText(sLatest->text());
        btInstall->hide();
        VXUrlLabel2->hide();
        break;
    case TUpdateOutcome::NewVersion:
        lbRes->setText(Label5->text());
        // The property and the caption must change together, here and in the error case, or the
        // button would do something other than it says.
        btInstall->setProperty("offersDownload", true);
        btInstall->setText(VXURLLabel1->text());
        btInstall->show();
        VXUrlLabel2->show();
        btInstall->setFocus();
        break;
    // The button turns into a way to the web site, and the news button goes because there is no
    // known new version to read about.
    case TUpdateOutcome::Error:
        lbRes->setText(QStringLiteral("An error occurred while checking for updates."));
        btInstall->setProperty("offersDownload", false);
        btInstall->setText(QStringLiteral("Please visit %1 web site").arg(UpdateServers().WebSiteName()));
        btInstall->show();
        VXUrlLabel2->hide();
        break;
    }
}

void TCheckUpdateFrm::DownloadUpdateClick()
{
    // The download window is given this dialog's parent, not the dialog itself.
    ShowDownloadUpdate(Software, UsrDir, HandOverCb, CloseProgramCb, LangFilePath, parentWidget());
}

void TCheckUpdateFrm::VisitWebSiteClick()
{
    QDesktopServices::openUrl(QUrl(UpdateServers().WebSite));
}

void TCheckUpdateFrm::WhatsNewCLick()
{
    QDesktopServices::openUrl(QUrl(UpdateServers().NewsUrl));
}

void ShowCheckUpdate(const QString& ASoftware, const QString& AUsrDir, const THandOverCb& AHandOverCb,
                     const TProcedure& ACloseProgramCb, const QString& ALangFilePath, QWidget* AParent)
{
    auto dialog = std::make_unique<TCheckUpdateFrm>(AParent);
    CheckUpdateFrm = dialog.get();
    dialog->Software = ASoftware;
    dialog->UsrDir = AUsrDir;
    dialog->HandOverCb = AHandOverCb;
    dialog->CloseProgramCb = ACloseProgramCb;
    dialog->LangFilePath = ALangFilePath;
    dialog->setWindowModality(Qt::ApplicationModal);
    // Declared after the dialog, so it is destroyed before it: CheckUpdateFrm is null by the time
    // the dialog is deleted, also when exec leaves by an exception.
    struct TClear {
        ~TClear() { CheckUpdateFrm = nullptr; }
    } clear;
    dialog->exec();
}

void OpenCheckUpdateWindow(QWidget* parent, const TProcedure& closeProgram)
{
    ShowCheckUpdate(QString::fromLatin1(kKelvoroSoftware), DataFolder, HandOverToGuard, closeProgram, LangFileName,
                    parent);
}

} // namespace kelvoro
