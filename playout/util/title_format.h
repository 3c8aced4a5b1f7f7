#pragma once
// Title formatting: the text shown and sent for a playing track, built from a
// template of "%" variables (FormatTrackTitle), and the display title of any
// playlist entry, pseudo entries and streams included (GetEntryTitle).
//
// A template is read once from left to right: at each "%" the first variable
// of the tables below that starts there is replaced, so a longer variable
// always wins over a shorter one it starts with ("%albumartist" over
// "%album", "%yyyy" over "%yy"). A value is never read again as a template:
// a title "100%mix" stays as it is. A stream URL's user name and password
// never reach a title.
//
// Any thread; the profile and player settings read here are the main
// thread's and are not written after start-up.
#include "core/settings/shared/playlist_entry.h"
#include "core/threads/clock.h"

#include <QString>

#include <functional>

namespace kelvoro {

// The text up to its first NUL, without characters of code 0 to 32 at both ends.
QString TrimNul(const QString& S);

// How a track value enters a title.
using TTitleValueEncoder = QString (*)(const QString& value);
// The value as it is.
QString KeepTitleValue(const QString& value);
// URL form encoding: ASCII letters, digits and @ ! $ ' ( ) * - . _ kept, the
// blank as "+", every other character as "%XX" per byte of its UTF-8 form.
QString EncodeTitleValue(const QString& value);

// Flags of FormatTrackTitle.
enum TTitleFormatFlag : int {
    tfEncodeValues = 1,    // URL-encode each track value
    tfNoNameSplit = 2,     // do not derive artist and title from the file name
    tfWeatherValues = 4,   // expand the weather variables ("%temp", …)
};

// Track variables, values encoded with tfEncodeValues unless noted:
//   %artist %title %albumartist %album %year %len (h:mm:ss, mm:ss, or "––:––"
//   without a length) %comment %genre %lyrics %composer %publisher %copyright
//   %rating %filename_ext %filename %seconds %playcount %bpm %listeners (never
//   encoded) %path %showname %user1 … %user5
// then, after TitleVariableHook, in the text that is not a value: the
// weather variables (tfWeatherValues), and the time of the clock: %yyyy %yy
// %mm %m %dd %d %hh %hp %h %nn %ss %ampm. With "%ampm" in the template the
// hour variables give the 12-hour clock.
// Without tfNoNameSplit an entry with neither artist nor title takes both
// from its file name.
QString FormatTrackTitle(const QString& Template, TPlaylistEntry Entry, int Flags,
                         const TClock& clock = SystemClock());

// The title shown for an entry: the say-time and teaser texts of the player
// settings, a track formatted by Template (by the current profile's
// TitleFormat when empty), a stream's URL without credentials, a comment or
// hour marker's name, "(Container)", "(TTS) " and its text; blanks and
// hyphens trimmed from both ends. Plain (for the text sent out) formats
// every entry through the template.
QString GetEntryTitle(const TPlaylistEntry& Entry, const QString& Template, bool Plain,
                      const TClock& clock = SystemClock());

// The current show's name (empty: nothing in this program sets it). Any thread.
QString GetShowName();
void SetShowName(const QString& name);

// A further variable expander run after the track variables on the text
// that is not a value; unset in this program. Main thread sets it.
using TTitleVariableHook = std::function<QString(const QString& text, TTitleValueEncoder encoder)>;
extern TTitleVariableHook TitleVariableHook;

// Where "%listeners" comes from: the listener statistics register their
// count here; without one the count is 0. Any thread may call the function.
using TListenerCountFunc = int (*)();
void SetListenerCountSource(TListenerCountFunc source);

} // namespace kelvoro
