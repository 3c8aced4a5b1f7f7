/*
 * Turns a numeric flags word into a QMessageBox and the clicked button back into a numeric result.
 * The low hex digit of the flags picks the buttons and the next digit the icon. One list of button
 * and result pairs drives the adding of buttons, the escape choice and the final lookup, so the
 * three stay in step. ShowBox is reached through SetMessageBoxPresenter.
 */
#include "core/gui/message_box_widget.h"

#include "core/base/message_box.h"
#include "core/gui/window_utils.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace kelvoro {

namespace {

QMessageBox::Icon IconForFlags(int flags)
{
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int result;
};

// An unknown low digit gives a lone OK, so the list is never empty.
QList<ButtonSpec> ButtonsForFlags(int flags)
{
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

int ShowBox(const QString& text, const QString& caption, int flags)
{
    const QList<ButtonSpec> buttons = ButtonsForFlags(flags);
    QMessageBox box(IconForFlags(flags), caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);  // texts may carry outside input (file names, stream titles)
    for (const ButtonSpec& s : buttons)
        box.addButton(s.button);
    // Closing the box (Escape, the title bar) answers Cancel where there is
    // one, else the only button, as the system box does.
    QMessageBox::StandardButton escape = buttons.size() == 1 ? buttons.front().button : QMessageBox::NoButton;
    // The last match wins: Yes, No and Cancel give Cancel, while Yes and No give No. Abort, Retry
    // and Ignore match nothing, so no escape button is set.
    for (const ButtonSpec& s : buttons)
        if (s.button == QMessageBox::Cancel || s.button == QMessageBox::No)
            escape = s.button;
    if (escape != QMessageBox::NoButton)
        box.setEscapeButton(escape);
    // A short text would make the box too narrow for its title bar to show
    // the caption.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const QMargins m = grid->contentsMargins();
        // An empty row across all columns with the title's width as its minimum; the side margins
        // are taken off because the layout adds them again.
        grid->addItem(new QSpacerItem(TitleBarWidth(&box) - m.left() - m.right(), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const ButtonSpec& s : buttons)
        if (s.button == clicked)
            return s.result;
    // Reached when no listed button was clicked, even for a box without Cancel.
    return IDCANCEL;
}

} // namespace

void InstallWidgetMessageBox()
{
    SetMessageBoxPresenter(&ShowBox);
}

} // namespace kelvoro
