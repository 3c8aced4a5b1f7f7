/*
 * Runs a window's own set-up once, at its first show, after the base class has handled the event
 * and any screen-reader support is on; the font and centring helpers serve that set-up.
 */
#include "ui/update/update_dialog_common.h"

#include "core/gui/window_utils.h"
#include "core/settings/shared/application_tag.h"
#include "ui/controls/screen_reader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QWidget>

namespace kelvoro {

TUpdateDialog::TUpdateDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void TUpdateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Hiding and showing again, or restoring from minimized, brings further show events; setting
    // the flag before FormShow also covers one that arrives while FormShow is running.
    if (!FShown) {
        FShown = true;
        // In screen-reader mode every text of the window is a tab stop, so
        // that the versions and the outcome can be reached and heard.
        if (ApplicationTag.load() & kScreenReaderTagBit) {
            TAcc::Enable(this);
            for (QLabel* text : findChildren<QLabel*>())
                text->setFocusPolicy(Qt::TabFocus);
        }
        FormShow();
    }
}

void SetUpdateWindowFont(QWidget* window)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(10);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w))
            continue;
        QFont own = font;
        // Only boldness survives from the widget's old font; italics or a special size are lost.
        own.setBold(w->font().bold());
        w->setFont(own);
    }
}

void CenterOnMainForm(QWidget* window)
{
    // Fits the window to its contents before measuring, so texts and font must be set before this
    // call.
    window->adjustSize();
    QWidget* main = MainForm();
    if (!main || main == window || !main->isVisible()) {
        CenterFormOnMonitor(window, nullptr);
        return;
    }
    const QRect m = main->frameGeometry();
    const QSize size = window->frameGeometry().size();
    // With the main window at x 100 and 800 wide, a 400 wide window lands at 300; a wider one gets
    // a negative offset.
    window->move(m.x() + (m.width() - size.width()) / 2, m.y() + (m.height() - size.height()) / 2);
    EnsureFormOnScreen(window);
}

} // namespace kelvoro
