/*
 * Loads and saves base.ini through a key table and keeps the list font in step with the display.
 * SavedDPI always names the density that the font size in memory belongs to, and RescaleFonts is
 * the one place here that moves both together. The constructor, Read and Save each call it, so the
 * font fits the current Display after construction or loading and just before writing.
 */
#include "core/settings/shared/base_ini.h"

#include "core/base/message_box.h"
#include "core/persist/backup_file.h"
#include "core/settings/shared/key_table.h"
#include "core/settings/shared/settings_file.h"
#include "core/settings/shared/shared_settings.h"

namespace kelvoro {

// The font is set up in units of 96 pixels per inch, the initial SavedDPI, and only then scaled;
// Display must therefore hold the real density already.
TBaseIni::TBaseIni(const TDisplayMetrics& display) : Display(display)
{
    ListViewFont.Name = QStringLiteral("Segoe UI");
    ListViewFont.Height = -12;
    RescaleFonts();
}

const TPropertyTable& TBaseIni::KeyTable()
{
    using T = TBaseIni;
    // ListViewFont and SavedDPI are both stored, because a font size read back means nothing
    // without its density.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Integer(QStringLiteral("Tag"), &T::Tag, 0)
            .SubObject(QStringLiteral("ListViewFont"), &T::ListViewFont)
            .Color(QStringLiteral("ListColor"), &T::ListColor)
            .Collection(QStringLiteral("ListColumns"), &T::ListColumns)
            .Integer(QStringLiteral("ItemSpacing"), &T::ItemSpacing)
            .Boolean(QStringLiteral("OverwriteCopy"), &T::OverwriteCopy)
            .Integer(QStringLiteral("LastVolume"), &T::LastVolume)
            .Integer(QStringLiteral("LastBaseId"), &T::LastBaseId)
            .String(QStringLiteral("LastDir"), &T::LastDir)
            .Boolean(QStringLiteral("IncludeAudio"), &T::IncludeAudio)
            .Boolean(QStringLiteral("IncludeVideo"), &T::IncludeVideo)
            .Integer(QStringLiteral("SPPos"), &T::SPPos)
            .Integer(QStringLiteral("FnPlaylistColType"), &T::FnPlaylistColType)
            .Boolean(QStringLiteral("MarkEmptyTags"), &T::MarkEmptyTags)
            .String(QStringLiteral("LastRptTestFolder"), &T::LastRptTestFolder)
            .Integer(QStringLiteral("FilenameColumn"), &T::FilenameColumn)
            .Boolean(QStringLiteral("TitleSortArtist"), &T::TitleSortArtist)
            .String(QStringLiteral("AUFolders"), &T::AUFolders)
            .Float(QStringLiteral("AUTime"), &T::AUTime)
            .String(QStringLiteral("AUDays"), &T::AUDays)
            .Boolean(QStringLiteral("AUNormalize"), &T::AUNormalize)
            .Boolean(QStringLiteral("AUSilence"), &T::AUSilence)
            .Boolean(QStringLiteral("AUMix"), &T::AUMix)
            .Boolean(QStringLiteral("AUBPM"), &T::AUBPM)
            .Boolean(QStringLiteral("AUMixStart"), &T::AUMixStart)
            .Boolean(QStringLiteral("AUAddTags"), &T::AUAddTags)
            .Boolean(QStringLiteral("AUAddTagsOnlyNew"), &T::AUAddTagsOnlyNew)
            .String(QStringLiteral("AUTags"), &T::AUTags)
            .Float(QStringLiteral("MixThreshold"), &T::MixThreshold)
            .Boolean(QStringLiteral("MixSkipNonZero"), &T::MixSkipNonZero)
            .Float(QStringLiteral("MixStartThreshold"), &T::MixStartThreshold)
            .Boolean(QStringLiteral("MixStartSkipNonZero"), &T::MixStartSkipNonZero)
            .Float(QStringLiteral("TargetLufs"), &T::TargetLufs)
            .Boolean(QStringLiteral("NormalizeSkipNonZero"), &T::NormalizeSkipNonZero)
            .Boolean(QStringLiteral("BpmSkip"), &T::BpmSkip)
            .Boolean(QStringLiteral("SilenceSkipNonZero"), &T::SilenceSkipNonZero)
            .String(QStringLiteral("BatchProcessChecked"), &T::BatchProcessChecked)
            .Boolean(QStringLiteral("BatchProcessSelectedOnly"), &T::BatchProcessSelectedOnly)
            .Integer(QStringLiteral("BatchPageIndex"), &T::BatchPageIndex)
            .String(QStringLiteral("Style"), &T::Style)
            .Integer(QStringLiteral("SavedDPI"), &T::SavedDPI)
            .Build(QStringLiteral("TBaseIni"));
    return table;
}

const TPropertyTable& TBaseIni::PropertyTable() const { return KeyTable(); }

QString TBaseIni::FileName() { return SharedDataFolder + QStringLiteral("base.ini"); }

// At 144 pixels per inch a Height of -12 saved at 96 becomes -18.
void TBaseIni::RescaleFonts()
{
    ScaleSettingsFonts({&ListViewFont}, SavedDPI, Display);
    // Without this, the next call would scale the same font again, from -18 to -27 in that
    // example.
    SavedDPI = Display.CurrentPPI();
}

void TBaseIni::Read(bool Silent)
{
    ReadSharedSettingsFile(*this, FileName(), Silent);
    // The file brings the font and SavedDPI of the display it was written on, so scaling has to
    // wait until both are loaded.
    RescaleFonts();
}

void TBaseIni::Save()
{
    // Display may have changed since the last scaling; this makes the stored size and density
    // match it.
    RescaleFonts();
    const QString error = SaveSharedSettingsFile(*this, FileName(), true);
    // An empty error means success and also clears the message of an earlier failure, so the box
    // below appears only for this save.
    FLastSaveError = error.isEmpty() ? QString() : QStringLiteral("Error saving file (base.ini): %1.").arg(error);
    if (!FLastSaveError.isEmpty())
        SettingsMessageBox(FLastSaveError, QStringLiteral("Error"), MB_ICONERROR);
}

} // namespace kelvoro
