#pragma once
// TPMTags: the labels users attach to tracks ("tags" here, not file tags).
// A track carries its tags as one string of names separated by TAB; the
// user's list of known tags, each with a colour, lives in a tag list file
// (an INI file, one section per tag, key "Color" a TColor 0x00BBGGRR).
// This part needs Qt Core only; the chips that show tags are drawn by
// tags/gui/tag_chips.h. windowpos.ini comes from TPMTagForms
// (core/settings/shared/tag_list_forms.h).
//
// The tag tests keep no state and may run on any thread; the rest is for the
// main thread.
#include "core/settings/shared/tag_list_forms.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvoro {

struct TPMTrackTag {
    QString Name;
    int Color = 0xFFFFFF; // TColor
};
// The known tags in display order: also the master list the chips follow.
using TPMTrackTags = QList<TPMTrackTag>;

// Tag colours by name, names compared without regard to letter case.
class TTagColors {
public:
    void Insert(const QString& name, int color) { FColors.insert(name.toCaseFolded(), color); }
    bool Contains(const QString& name) const { return FColors.contains(name.toCaseFolded()); }
    int Value(const QString& name, int def = 0xFFFFFF) const { return FColors.value(name.toCaseFolded(), def); }
    qsizetype Count() const { return FColors.size(); }

private:
    QHash<QString, int> FColors;
};

class TPMTags : public TPMTagForms {
public:
    // Tag names compare exactly, letter case included.
    // An empty search gives true; otherwise every searched tag must be a tag
    // of the track.
    static bool ContainsAllTags(const QStringList& ASearch, const QString& ATrack);
    // An empty search gives true; otherwise one searched tag must be a tag of
    // the track.
    static bool ContainsAnyTags(const QStringList& ASearch, const QString& ATrack);
    // True for an empty search or a track without tags (blank after
    // trimming); otherwise false when any searched tag is a tag of the track.
    static bool ContainsNoneOfTags(const QStringList& ASearch, const QString& ATrack);
    // The tags of a track string: one entry per TAB plus one (two adjacent
    // TABs give an empty tag); an empty string has none.
    static QStringList SplitTags(const QString& ATrack);

    // The tag list file's tags in file order; a missing file gives none. A
    // file that cannot be read shows "Unable to load list of tags: <reason>"
    // (caption "Error") and gives none.
    static TPMTrackTags LoadPMTrackTags(const QString& FN);
    static TTagColors GetTagColors(const QString& FN);

    // Puts a track's tags in the master list's order, as the master list
    // writes them; tags missing from the master list are dropped.
    static void SortTagsStringList(QStringList& ATags, const TPMTrackTags& ATagsList);
};

} // namespace kelvoro
