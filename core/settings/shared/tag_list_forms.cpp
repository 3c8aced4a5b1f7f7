/*
 * Keeps window sizes in one ini file whose path is a single static, so the path has to be set
 * before a read or a write has any effect. Reading touches the window only when the stored size
 * differs. Writing parses the file afresh, rebuilds its whole text around the new size and saves
 * it in one piece.
 */
#include "core/settings/shared/tag_list_forms.h"

#include "core/persist/backup_file.h"
#include "core/persist/ini_file.h"
#include "core/persist/object_text.h"
#include "core/settings/data_folders.h"

#include <QObject>
#include <QSize>
#include <QVariant>

namespace kelvoro {

namespace {

QString& PosFile()
{
    static QString file;
    return file;
}

const char kSizeProperty[] = "size";

} // namespace

void TPMTagForms::SetWindowPosFile(const QString& fileName) { PosFile() = fileName; }

QString TPMTagForms::WindowPosFile() { return PosFile(); }

void TPMTagForms::ReadFormPos(QObject* F, const QString& Section)
{
    if (PosFile().isEmpty() || !F)
        return;
    const TMemIniFile ini(PosFile());
    // Each key falls back by itself: with a window of 800 by 600 and only W=900 stored, the result
    // is 900 by 600.
    const QSize current = F->property(kSizeProperty).toSize();
    const QSize size(ini.ReadInteger(Section, QStringLiteral("W"), current.width()),
                     ini.ReadInteger(Section, QStringLiteral("H"), current.height()));
    if (size != current)
        F->setProperty(kSizeProperty, size);
}

void TPMTagForms::WriteFormPos(QObject* F, const QString& Section)
{
    if (PosFile().isEmpty() || !F)
        return;
    const QSize size = F->property(kSizeProperty).toSize();
    const TMemIniFile ini(PosFile());
    QByteArray text;
    bool written = false;
    auto writeSize = [&text, &size] {
        text += "W=" + QByteArray::number(size.width()) + "\r\n";
        text += "H=" + QByteArray::number(size.height()) + "\r\n";
    };
    for (const QString& section : ini.Sections()) {
        text += '[' + section.toUtf8() + "]\r\n";
        const bool ours = section.compare(Section, Qt::CaseInsensitive) == 0;
        for (const auto& [key, value] : ini.SectionValues(section)) {
            // The old size is left out here and the new one follows the section's other keys: X=1,
            // W=800, Y=2 becomes X=1, Y=2, W=900, H=600.
            if (ours && (key.compare(QLatin1String("W"), Qt::CaseInsensitive) == 0 ||
                         key.compare(QLatin1String("H"), Qt::CaseInsensitive) == 0))
                continue;
            text += key.toUtf8() + '=' + value.toUtf8() + "\r\n";
        }
        // Only the first matching section receives the size; a further one differing in case just
        // loses its W and H.
        if (ours && !written) {
            writeSize();
            written = true;
        }
        text += "\r\n";
    }
    if (!written) {
        text += '[' + Section.toUtf8() + "]\r\n";
        writeSize();
    }
    try {
        WriteFileAtomically(PosFile(), text);
    } catch (const EPersistError& e) {
        SettingsLog(QStringLiteral("The window size could not be saved in %1: %2").arg(PosFile(), e.Message()));
    }
}

} // namespace kelvoro
