/*
 * Splits a track's TAB-separated tag string, answers the all, any and none searches over it, and
 * reads the tag list file into names with colours. The three searches go through SplitTags and
 * compare names exactly, while the colour lookup and SortTagsStringList ignore letter case.
 * GetTagColors builds its lookup from LoadPMTrackTags, whose result is also the master list type
 * that SortTagsStringList takes.
 */
#include "tags/lists/tag_lists.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "core/persist/ini_file.h"

#include <QFile>
#include <QSet>

namespace kelvoro {

namespace {

constexpr int kDefaultColor = 0xFFFFFF;

} // namespace

QStringList TPMTags::SplitTags(const QString& ATrack)
{
    // QString::split gives one empty entry for an empty string, so without this test an untagged
    // track would carry an empty tag.
    if (ATrack.isEmpty())
        return {};
    return ATrack.split(QLatin1Char('\t'));
}

bool TPMTags::ContainsAllTags(const QStringList& ASearch, const QString& ATrack)
{
    if (ASearch.isEmpty())
        return true;
    const QStringList tags = SplitTags(ATrack);
    for (const QString& tag : ASearch) {
        if (!tags.contains(tag))
            return false;
    }
    return true;
}

bool TPMTags::ContainsAnyTags(const QStringList& ASearch, const QString& ATrack)
{
    if (ASearch.isEmpty())
        return true;
    const QStringList tags = SplitTags(ATrack);
    for (const QString& tag : ASearch) {
        if (tags.contains(tag))
            return true;
    }
    return false;
}

bool TPMTags::ContainsNoneOfTags(const QStringList& ASearch, const QString& ATrack)
{
    // An empty search has to be answered here: ContainsAnyTags also gives true for it, and the
    // negation below would turn that into false.
    if (ASearch.isEmpty() || TrimControls(ATrack).isEmpty())
        return true;
    return !ContainsAnyTags(ASearch, ATrack);
}

TPMTrackTags TPMTags::LoadPMTrackTags(const QString& FN)
{
    if (!QFile::exists(FN))
        return {};
    QFile file(FN);
    if (!file.open(QIODevice::ReadOnly)) {
        MyMessageBox(QStringLiteral("Unable to load list of tags: ") + file.errorString(), QStringLiteral("Error"),
                     MB_ICONERROR);
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        MyMessageBox(QStringLiteral("Unable to load list of tags: ") + file.errorString(), QStringLiteral("Error"),
                     MB_ICONERROR);
        return {};
    }
    const TMemIniFile ini = TMemIniFile::FromBytes(bytes);
    TPMTrackTags tags;
    for (const QString& section : ini.Sections())
        tags.append({section, ini.ReadInteger(section, QStringLiteral("Color"), kDefaultColor)});
    return tags;
}

TTagColors TPMTags::GetTagColors(const QString& FN)
{
    TTagColors colors;
    // Of two names that differ only in letter case the later one's colour stays, since both share
    // one key.
    for (const TPMTrackTag& tag : LoadPMTrackTags(FN))
        colors.Insert(tag.Name, tag.Color);
    return colors;
}

void TPMTags::SortTagsStringList(QStringList& ATags, const TPMTrackTags& ATagsList)
{
    // The names are collected before ATags is cleared, because the same list receives the result.
    // The set also folds repeats, so "Rock" and "rock" come back as one tag.
    QSet<QString> present;
    for (const QString& tag : ATags)
        present.insert(tag.toCaseFolded());
    ATags.clear();
    for (const TPMTrackTag& known : ATagsList) {
        if (present.contains(known.Name.toCaseFolded()))
            ATags.append(known.Name);
    }
}

} // namespace kelvoro
