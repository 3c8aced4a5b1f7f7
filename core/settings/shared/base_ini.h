#pragma once
// TBaseIni: further settings of the sibling product (a list font and
// columns, last folders, automatic and batch processing), kept in base.ini
// in the shared data folder as object text ("object TBaseIni") with a .bak
// copy. Nothing in this program creates it; it completes the shared files.
// Main thread.
#include "core/persist/object_text.h"
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/settings_font.h"
#include "core/settings/shared/settings_types.h"

#include <QString>

namespace kelvoro {

class TBaseIni : public TPersistentObject {
public:
    // Every default; the list font is rescaled from 96 pixels per inch to
    // the display's density.
    explicit TBaseIni(const TDisplayMetrics& display);
    TBaseIni(const TBaseIni&) = delete;
    TBaseIni& operator=(const TBaseIni&) = delete;
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // SharedDataFolder + "base.ini".
    static QString FileName();
    // Reads base.ini (restore errors raise when Silent, as callers that
    // want no message box handle them), then rescales the font.
    void Read(bool Silent);
    // Rescales the font, writes base.ini and its backup; a failure shows
    // "Error saving file (base.ini): %s." and sets FLastSaveError.
    void Save();
    // The list font from SavedDPI to the display's density; SavedDPI becomes it.
    void RescaleFonts();

    // The display the fonts are scaled to (not stored); its owner updates it
    // when the windows move to another screen.
    TDisplayMetrics Display;

    int Tag = 0;  // the component's tag, omitted when 0
    SettingsFont ListViewFont;
    int ListColor = clWindow;
    TMyColumns ListColumns;
    int ItemSpacing = 0;
    bool OverwriteCopy = false;
    int LastVolume = 100;
    int LastBaseId = -1;
    QString LastDir;
    bool IncludeAudio = true;
    bool IncludeVideo = false;
    int SPPos = 1;
    int FnPlaylistColType = 0;
    bool MarkEmptyTags = true;
    QString LastRptTestFolder;
    int FilenameColumn = 0;
    bool TitleSortArtist = true;
    QString AUFolders;
    double AUTime = 0.125;  // a time of day (03:00)
    QString AUDays;
    bool AUNormalize = false;
    bool AUSilence = false;
    bool AUMix = false;
    bool AUBPM = false;
    bool AUMixStart = false;
    bool AUAddTags = false;
    bool AUAddTagsOnlyNew = false;
    QString AUTags;
    double MixThreshold = -14.0;
    bool MixSkipNonZero = true;
    double MixStartThreshold = -4.0;
    bool MixStartSkipNonZero = true;
    double TargetLufs = -9.0;
    bool NormalizeSkipNonZero = true;
    bool BpmSkip = false;
    bool SilenceSkipNonZero = true;
    QString BatchProcessChecked = QStringLiteral("11101");
    bool BatchProcessSelectedOnly = false;
    int BatchPageIndex = 0;
    QString Style;
    int SavedDPI = 96;  // the density the font sizes belong to

    QString FLastSaveError;
};

} // namespace kelvoro
