#pragma once
// TfrmAbout and TCreditsFrm: the About window (program name, version of the
// build, links to the web site and the support address, a short legal note)
// and the Credits window it opens (the third-party software the program
// uses, with licences). Both modal; main thread only.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace kelvoro {

class TVXStaticText;
class TVXURLLabel;

// "<version> <architecture>", e.g. "1.2.3.4 x64": the build's version and the
// processor architecture it was built for.
QString AboutVersionText(const QString& version);

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    TVXStaticText* Label1 = nullptr;
    TVXStaticText* Label4 = nullptr;
    TVXURLLabel* VXURLLabel3 = nullptr;
    TVXStaticText* Label6 = nullptr;
    TVXURLLabel* VXURLLabel1 = nullptr;
    TVXURLLabel* VXURLLabel2 = nullptr;
    TVXStaticText* Label9 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool FShown = false;
};

class TCreditsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TCreditsFrm(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool FShown = false;
};

// The lines of the Credits window.
QStringList CreditsLines();

// Show the windows modally.
void ShowAbout();
void ShowCredits();

} // namespace kelvoro
