#pragma once
// TRenameFrm and ShowInputQuery: the one-line input box. It can be made wider
// but not taller; its title is the caller's. Main thread only.
#include <QDialog>

class QPushButton;

namespace kelvoro {

class TVXEdit;

class TRenameFrm : public QDialog {
    Q_OBJECT
public:
    explicit TRenameFrm(QWidget* parent = nullptr);

    // The text of the edit.
    QString Res() const;

    TVXEdit* edString = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* Button7 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool FShown = false;
};

// Shows the input box with the title caption and the text value. OK stores
// the edit's text in value and returns true; Cancel or closing the box keeps
// value and returns false. The prompt is what a screen reader announces for
// the edit.
bool ShowInputQuery(const QString& caption, const QString& prompt, QString& value);

} // namespace kelvoro
