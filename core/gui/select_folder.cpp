/*
 * Asks for a directory with the file dialog and hands the pick back through the caller's string.
 * Off the main thread it calls itself again through RunInMainThread, working on a local copy.
 */
#include "core/gui/select_folder.h"

#include "core/threads/main_thread.h"

#include <QApplication>
#include <QFileDialog>

namespace kelvoro {

bool SelectFolder(QString& folder)
{
    if (!IsMainThread()) {
        bool picked = false;
        QString value = folder;
        try {
            RunInMainThread([&] { picked = SelectFolder(value); });
        } catch (const EMainThreadGone&) {
            // EMainThreadGone counts as a cancel.
            return false;
        }
        if (picked)
            folder = value;
        return picked;
    }
    const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(), folder,
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

} // namespace kelvoro
