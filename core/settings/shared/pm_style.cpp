/*
 * Loads, saves and deletes a style by name, with KeyTable as the single list of what a style file
 * holds. A successful Read and a Save both set SavedDPI to the display's density, so the font
 * sizes and the density they belong to travel together. GetFN builds the path for all three
 * operations. Read reports a failure in the log, Save in a message box.
 */
#include "core/settings/shared/pm_style.h"

#include "core/base/message_box.h"
#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/shared/key_table.h"
#include "core/settings/shared/settings_file.h"

#include <QFile>

namespace kelvoro {

TPMStyle::TPMStyle(const QString& AUserDir, const TDisplayMetrics& display) : UserDir(AUserDir), Display(display)
{
    // New fonts in black; the playing and played fonts copy the main font
    // (bold and without colour, without colour), the cart font the window
    // font, and the track fonts the window font, bold and a point larger.
    for (SettingsFont* f : {&MainFont, &AuxFont, &CountersFont, &WindowFont})
        f->Color = clBlack;
    // The copies come after the loop, so they start from a black MainFont and then drop the
    // colour. PlayedFont copies MainFont and not PlayingFont, which keeps it free of the bold.
    PlayingFont = MainFont;
    PlayingFont.Style |= SettingsFont::Bold;
    PlayingFont.Color = clNone;
    PlayedFont = MainFont;
    PlayedFont.Color = clNone;
    CartWallFont = WindowFont;
    for (SettingsFont* f : {&PrevTrackFont, &CurTrackFont, &NextTrackFont}) {
        *f = WindowFont;
        f->Style |= SettingsFont::Bold;
        f->SetSize(WindowFont.Size() + 1);
    }
}

const TPropertyTable& TPMStyle::KeyTable()
{
    using T = TPMStyle;
    // Built on the first call and shared by all TPMStyle objects, as it holds member pointers and
    // no values of one object. The strings are the key names in the style files, so renaming one
    // cuts existing files off from that member.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Integer(QStringLiteral("Tag"), &T::Tag, 0)
            .Color(QStringLiteral("PlaylistBg"), &T::PlaylistBg)
            .Color(QStringLiteral("PlaylistSelectionColor"), &T::PlaylistSelectionColor)
            .Boolean(QStringLiteral("SelectionSystem"), &T::SelectionSystem)
            .Color(QStringLiteral("SelectionColorLists"), &T::SelectionColorLists)
            .Boolean(QStringLiteral("SelectionSystemLists"), &T::SelectionSystemLists)
            .SubObject(QStringLiteral("MainFont"), &T::MainFont)
            .SubObject(QStringLiteral("PlayingFont"), &T::PlayingFont)
            .Color(QStringLiteral("PlayingBackground"), &T::PlayingBackground)
            .SubObject(QStringLiteral("PlayedFont"), &T::PlayedFont)
            .Boolean(QStringLiteral("PlayedPriorityFT"), &T::PlayedPriorityFT)
            .Color(QStringLiteral("PlayedBackground"), &T::PlayedBackground)
            .Color(QStringLiteral("WindowColor"), &T::WindowColor)
            .Color(QStringLiteral("SplitterColor"), &T::SplitterColor)
            .Integer(QStringLiteral("SecondaryFormScalePercent"), &T::SecondaryFormScalePercent)
            .SubObject(QStringLiteral("WindowFont"), &T::WindowFont)
            .SubObject(QStringLiteral("AuxFont"), &T::AuxFont)
            .SubObject(QStringLiteral("CountersFont"), &T::CountersFont)
            .SubObject(QStringLiteral("CartWallFont"), &T::CartWallFont)
            .Color(QStringLiteral("TabsColor"), &T::TabsColor)
            .Color(QStringLiteral("TabsActivePlaylistColor"), &T::TabsActivePlaylistColor)
            .Color(QStringLiteral("ListsColor"), &T::ListsColor)
            .Color(QStringLiteral("FrameColor"), &T::FrameColor)
            .String(QStringLiteral("PlaybackButtonStyle"), &T::PlaybackButtonStyle)
            .String(QStringLiteral("WindowStyle"), &T::WindowStyle)
            .Color(QStringLiteral("PrevTrackColor"), &T::PrevTrackColor)
            .Color(QStringLiteral("CurTrackColor"), &T::CurTrackColor)
            .Color(QStringLiteral("NextTrackColor"), &T::NextTrackColor)
            .SubObject(QStringLiteral("PrevTrackFont"), &T::PrevTrackFont)
            .SubObject(QStringLiteral("CurTrackFont"), &T::CurTrackFont)
            .SubObject(QStringLiteral("NextTrackFont"), &T::NextTrackFont)
            .Integer(QStringLiteral("TabSize"), &T::TabSize)
            .Integer(QStringLiteral("IconSetIdx"), &T::IconSetIdx)
            .Integer(QStringLiteral("PlaylistIconSet"), &T::PlaylistIconSet)
            .Color(QStringLiteral("NPWFColor"), &T::NPWFColor)
            .Color(QStringLiteral("NPSpectrumColor"), &T::NPSpectrumColor)
            .Color(QStringLiteral("NPPlayedFillColor"), &T::NPPlayedFillColor)
            .Color(QStringLiteral("NPPlayedPosColor"), &T::NPPlayedPosColor)
            .Boolean(QStringLiteral("NPHidePlayedFill"), &T::NPHidePlayedFill)
            .Boolean(QStringLiteral("NPTitleOnTop"), &T::NPTitleOnTop)
            .Integer(QStringLiteral("SavedDPI"), &T::SavedDPI)
            .Build(QStringLiteral("TPMStyle"));
    return table;
}

const TPropertyTable& TPMStyle::PropertyTable() const { return KeyTable(); }

// The parts are joined as they are, so UsrDir must bring its own trailing slash: "Data/" and
// "Flat" give "Data/Style/Flat.pmstyle".
QString TPMStyle::GetFN(const QString& UsrDir, const QString& Style)
{
    return UsrDir + QStringLiteral("Style/") + Style + QStringLiteral(".pmstyle");
}

bool TPMStyle::Read(const QString& Style)
{
    const QString file = GetFN(UserDir, Style);
    try {
        // The restore comes before the load, which needs the file in place. It stands inside the
        // try, so an EPersistError from either step ends in false before the fonts are scaled.
        RestoreFromBackup(file, true);
        LoadComponentFromTextFile(*this, file, TLoadMode::WholeOrNothing,
                                  [&Style](const QString& key, const QString& message) {
                                      // The callback logs the key and returns, so it does not
                                      // itself end the load. One arg call fills all three places
                                      // in a single pass, so a %1 inside a message stays as it is.
                                      SettingsLog(QStringLiteral("Style %1: key %2 skipped (%3).").arg(Style, key, message));
                                  });
    } catch (const EPersistError& e) {
        SettingsLog(QStringLiteral("Style %1 could not be read: %2").arg(Style, e.Message()));
        return false;
    }
    // The track fonts keep their stored size.
    ScaleSettingsFonts({&MainFont, &CountersFont, &WindowFont, &AuxFont, &PlayingFont, &PlayedFont, &CartWallFont},
                       SavedDPI, Display);
    // This must follow the scaling, which needs the density read from the file. A style saved at
    // 96 and read on a 144 display has its fonts scaled by 1.5 and then counts as a 144 style.
    SavedDPI = Display.CurrentPPI();
    return true;
}

void TPMStyle::Save(const QString& Style)
{
    // Only the number is set. The fonts are not scaled here, so they must already suit the
    // display, as Read leaves those it scales.
    SavedDPI = Display.CurrentPPI();
    const QString error = SaveSharedSettingsFile(*this, GetFN(UserDir, Style), true);
    // An empty text from the save means success and clears the error of an earlier Save.
    FLastSaveError = error.isEmpty() ? QString() : QStringLiteral("Error saving style file: %1").arg(error);
    if (!FLastSaveError.isEmpty())
        SettingsMessageBox(FLastSaveError, QStringLiteral("Error"), MB_ICONERROR);
}

void TPMStyle::Delete(const QString& Style)
{
    const QString file = GetFN(UserDir, Style);
    QFile::remove(file);
    // The backup has to go as well: Read restores a missing style from it, so one left behind
    // would bring the deleted style back.
    QFile::remove(BackupFileName(file));
}

} // namespace kelvoro
