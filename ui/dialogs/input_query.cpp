/*
 * Asks for one line of text in a modal box. ShowInputQuery builds the form on the stack, puts in
 * the caller's title and text, blocks in exec and copies the edit back after OK. The font, the
 * captions and the height are settled in showEvent, since the height depends on the other two.
 */
#include "ui/dialogs/input_query.h"

#include "core/gui/shared_forms.h"
#include "core/gui/window_utils.h"
#include "core/settings/shared/shared_settings.h"
#include "ui/controls/accessible_controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvoro {

TRenameFrm::TRenameFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RenameFrm"));
    setWindowTitle(QStringLiteral("Rename"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    edString = new TVXEdit(this);
    edString->setObjectName(QStringLiteral("edString"));
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    Button7 = new QPushButton(QStringLiteral("Cancel"), this);
    Button7->setObjectName(QStringLiteral("Button7"));
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button7, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(Button7);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edString);
    layout->addStretch(1);
    layout->addLayout(buttons);

    setMinimumWidth(200);
    resize(320, sizeHint().height());
}

QString TRenameFrm::Res() const
{
    return edString->text();
}

void TRenameFrm::showEvent(QShowEvent* event)
{
    // Done on the first show, and in this order: sizeHint must see the final font and captions, or
    // the fixed height would fit the old ones.
    if (!FShown) {
        FShown = true;
        // The input box is one of the shared windows: font and texts as they give them.
        ApplyDefaultFormFont(this);
        TranslateSharedForm(this, QStringLiteral("RenameForm.Captions"), false);
        // Wider, never taller: the height is what the font and texts need.
        setFixedHeight(sizeHint().height());
    }
    QDialog::showEvent(event);
}

bool ShowInputQuery(const QString& caption, const QString& prompt, QString& value)
{
    TRenameFrm form(MainForm());
    form.setWindowTitle(caption);
    form.edString->setAccessibleName(prompt);
    form.edString->setText(value);
    // With the old text selected, the first key typed replaces it.
    form.edString->selectAll();
    // exec runs its own event loop until accept or reject; Escape and the close box count as
    // reject, so value stays untouched.
    if (form.exec() != QDialog::Accepted)
        return false;
    value = form.Res();
    return true;
}

} // namespace kelvoro
