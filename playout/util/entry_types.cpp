/*
 * Two lookups for playlist entries: whether an extension is playable, and which profile file type
 * an entry falls under. The extension list is shared by the whole program and has to be built
 * before the first test; before that, and after it is freed, no extension is known. Type detection
 * normalises the entry to a file name and a search key, then passes once over the user types,
 * where a folder hit ends the search and identifier hits compete by length.
 */
#include "playout/util/entry_types.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/settings/shared/profile.h"
#include "core/settings/shared/shared_settings.h"
#include "playout/util/title_format.h"

#include <memory>

namespace kelvoro {

namespace {

// No lock guards this, and KnownExtensions hands out a reference into it, so building again or
// freeing invalidates references still held.
std::unique_ptr<QStringList> gKnownExtensions;

// The extension of the file-name part with its dot, empty when it has none.
QString ExtensionOf(const QString& name)
{
    // The folder is cut off first, so a dot in a folder name is not taken for an extension:
    // "/a.b/song" has none.
    const QString file = FileNamePart(name);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file.mid(dot);
}

const TFileTypesArray* ProfileFileTypes() { return CurrentProfile ? &CurrentProfile->FileTypes : nullptr; }

} // namespace

// ---- Known extensions ------------------------------------------------------

void BuildKnownExtensions(bool WithVideo)
{
    auto list = std::make_unique<QStringList>(AudioExtensionList());
    if (WithVideo)
        *list += VideoExtensionList();
    *list << QStringLiteral("cmd");
    gKnownExtensions = std::move(list);
}

void FreeKnownExtensions() { gKnownExtensions.reset(); }

const QStringList& KnownExtensions()
{
    static const QStringList none;
    return gKnownExtensions ? *gKnownExtensions : none;
}

bool ExtensionInList(const QString& Ext, const QStringList& List)
{
    // The first character is dropped unchecked, so Ext must come with its dot: "mp3" would be
    // looked up as "p3".
    return List.contains(Ext.toLower().mid(1), Qt::CaseInsensitive);
}

bool IsKnownExtension(const QString& Ext) { return ExtensionInList(Ext, KnownExtensions()); }

bool IsKnownFileFilter(const QString& /*folder*/, const QFileInfo& entry)
{
    return IsKnownExtension(ExtensionOf(entry.fileName()));
}

// ---- File types ------------------------------------------------------------

bool IsAbsoluteFolderPath(const QString& S)
{
    // The length tests leave out a bare "/" or "C:", so a type naming just that claims no files by
    // folder.
    if (S.size() > 1 && S.startsWith(QLatin1Char('/')))
        return true;
    return S.size() > 2 && (S.startsWith(QLatin1String("\\\\")) || S[1] == QLatin1Char(':'));
}

int DetectFileType(const TFileTypesArray* Types, const QString& FileName, const QString& Title,
                   const QString& Identifier, int Default)
{
    int result = Default;
    if (!Types)
        return result;
    QString f = FileName;
    QString title = Title;
    // What follows the prefix is dropped, so a container's or teaser's own content cannot match an
    // identifier. A container's title is replaced too, because the title may become the search key
    // below.
    if (IsContainerEntry(f)) {
        f = QStringLiteral("container=");
        title = f;
    } else if (IsTeaserEntry(f)) {
        f = QStringLiteral("teaser=");
    }
    const QString lf = f.toLower();

    QString key;
    bool byTitle;
    const QString ident = TrimNul(Identifier);
    if (!ident.isEmpty()) {
        key = ident.toLower();
        byTitle = false;
    } else {
        key = title.toLower();
        byTitle = true;
    }
    const QString ext = ExtensionOf(lf);
    // These files are searched by their whole name, even when an identifier is given. byTitle
    // stays as it was, so types with IdentSearch 1 are still skipped for an entry without
    // identifier.
    if (ext == QLatin1String(".command") || ext == QLatin1String(".comment") || ext == QLatin1String(".hourmarker"))
        key = lf;

    const bool nameCarriesId = IsURL(lf) || IsTTSEntry(lf) || IsSayTimeEntry(lf) || IsTeaserEntry(lf) ||
                               IsDtmfEntry(lf) || IsLineIn(lf);
    qsizetype best = -1;
    for (int i = 2; i < Types->Count(); ++i) {
        const TPlFileType& type = Types->Item(i);
        const QString folder = TrimNul(type.FileTypeFolders);
        // FolderPart drops the last component; the dummy file name makes the wildcard entry's own
        // folder the one compared.
        const QString p = IsFolderWildcardEntry(f) ? f + QStringLiteral("/dummy") : f;
        if (IsAbsoluteFolderPath(folder) && IsPathInFolder(FolderPart(NormalizeSeparators(p)), folder))
            return i;  // a folder match beats every identifier
        if (type.Id.isEmpty() || (byTitle && type.IdentSearch == 1))
            continue;
        const QString id = type.Id.toLower();
        const bool match = (key.contains(id) && !IsURL(lf)) || (lf.contains(id) && nameCarriesId);
        // With identifiers "news" and "news local", the title "News local 5" goes to the second,
        // 10 characters against 4, whichever comes first. The strict comparison keeps the earlier
        // type on a tie.
        if (match && id.size() > best) {
            result = i;
            best = id.size();
        }
    }
    return result;
}

int DetectFileType(const QString& FileName, const QString& Title, const QString& Identifier, int Default)
{
    return DetectFileType(ProfileFileTypes(), FileName, Title, Identifier, Default);
}

bool IsNonMusicFileType(int Index)
{
    const TFileTypesArray* types = ProfileFileTypes();
    return types && Index >= 2 && Index < types->Count() && !types->Item(Index).MusicTrack;
}

} // namespace kelvoro
