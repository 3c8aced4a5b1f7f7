#pragma once
// TPMStyle: a named set of fonts and colours of the sibling product's main
// window, one object-text file per style ("object TPMStyle") in the Style
// subfolder of a user folder: <folder>Style/<name>.pmstyle, with the .bak
// rule. This program copies the built-in styles into the shared data folder
// and a new profile may read one. Main thread.
#include "core/persist/object_text.h"
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/settings_font.h"

#include <QString>

namespace kelvoro {

class TPMStyle : public TPersistentObject {
public:
    // The defaults; AUserDir ends with "/".
    TPMStyle(const QString& AUserDir, const TDisplayMetrics& display);
    TPMStyle(const TPMStyle&) = delete;
    TPMStyle& operator=(const TPMStyle&) = delete;
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // UsrDir + "Style/" + Style + ".pmstyle".
    static QString GetFN(const QString& UsrDir, const QString& Style);
    // Reads the style (restored from its backup when missing or empty),
    // rescales all fonts but the three track fonts from SavedDPI to the
    // display's density and sets SavedDPI to it. False when the file or its
    // backup cannot be read or parsed: the keys then stay as they were
    // (logged; never raises for the file).
    bool Read(const QString& Style);
    // Writes the style and its backup with SavedDPI at the display's density;
    // a failure shows "Error saving style file: %s" and sets FLastSaveError.
    void Save(const QString& Style);
    // Removes the style file and its backup; failures are ignored.
    void Delete(const QString& Style);

    QString UserDir;

    int Tag = 0;  // the component's tag, omitted when 0
    int PlaylistBg = 0xFFFFFF;
    int PlaylistSelectionColor = 0xFFDAAC;
    bool SelectionSystem = true;
    int SelectionColorLists = 0xFFDAAC;
    bool SelectionSystemLists = true;
    SettingsFont MainFont;
    SettingsFont PlayingFont;
    int PlayingBackground = clNone;
    SettingsFont PlayedFont;
    bool PlayedPriorityFT = false;
    int PlayedBackground = clNone;
    int WindowColor = 0xE1E1E1;
    int SplitterColor = 0xC7C7C7;
    int SecondaryFormScalePercent = 100;
    SettingsFont WindowFont;
    SettingsFont AuxFont;
    SettingsFont CountersFont;
    SettingsFont CartWallFont;
    int TabsColor = 0xFFFFFF;
    int TabsActivePlaylistColor = clNone;
    int ListsColor = clWindow;
    int FrameColor = 0x808080;
    QString PlaybackButtonStyle;
    QString WindowStyle;
    int PrevTrackColor = 0x97CBFF;
    int CurTrackColor = 0xB3FFB1;
    int NextTrackColor = 0xC0F5EF;
    SettingsFont PrevTrackFont;
    SettingsFont CurTrackFont;
    SettingsFont NextTrackFont;
    int TabSize = 27;
    int IconSetIdx = 0;
    int PlaylistIconSet = 1;
    int NPWFColor = 0xFFBE26;
    int NPSpectrumColor = 0xB43232;
    int NPPlayedFillColor = 0xFFFFFF;
    int NPPlayedPosColor = 0x616161;
    bool NPHidePlayedFill = false;
    bool NPTitleOnTop = false;
    int SavedDPI = 96;  // the density the font sizes of the file belong to

    QString FLastSaveError;

    // The display the fonts are scaled to (not stored); its owner updates it
    // when the windows move to another screen.
    TDisplayMetrics Display;
};

} // namespace kelvoro
