#pragma once
// TPlaylistState: the saved state of a playlist file's entries (cue and fade
// overrides, level, played and scheduled flags), kept beside the playlist in
// "<playlist file>.state" as a binary component stream ("TPF0") whose root is
// a TPlaylistState with one collection item per playlist entry, in playlist
// order. This program reads such files and writes none.
//
// The reader (a visitor of the component stream walker, core/persist/
// component_stream.h) accepts exactly this schema: a root of class
// TPlaylistState, its collection "C" of items with the properties below;
// unknown properties are skipped, nothing is ever created by a class name
// found in the file, and every count and length is checked against the
// data. Main thread.
#include "core/persist/object_text.h"
#include "core/settings/shared/item_collection.h"

#include <QString>

namespace kelvoro {

class TPlaylistStateItem : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;

    // Stored only when they differ from these defaults.
    bool Played = false;
    bool Scheduled = false;
    int CueIn = -1;
    int FadeIn = -1;
    int FadeOut = -1;
    int CueOut = -1;
    int Mix = -1;
    double Level = 0;
};

using TPlaylistStateItemCol = TItemCollection<TPlaylistStateItem>;

class TPlaylistState : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    TPlaylistStateItemCol C;
};

// The state file of a playlist file: fileName + ".state".
QString PlaylistStateFileName(const QString& playlistFile);

// Fills state from the file. A file of more than maxItems items is not read
// further: the result is false and state is left empty (such a file does not
// belong to the playlist it lies beside). Raises EStreamError when the file
// cannot be read and EParserError when its data is not a TPlaylistState
// stream (then state holds nothing either).
bool LoadPlaylistState(TPlaylistState& state, const QString& fileName, int maxItems);
// The same on the file's bytes.
bool ReadPlaylistState(TPlaylistState& state, const QByteArray& data, int maxItems);

} // namespace kelvoro
