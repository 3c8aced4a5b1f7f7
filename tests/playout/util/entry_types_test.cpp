// The known extensions and the file type of an entry.
#include "core/settings/shared/settings_types.h"
#include "playout/playout_units.h"
#include "playout/util/entry_types.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kelvoro;

namespace {

TEST(EntryTypes, KnownExtensionsComeFromTheStartUp)
{
    InitPlayoutUnits();
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".MP3")));
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".cmd")));
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".mkv")));  // video files too
    EXPECT_FALSE(IsKnownExtension(QStringLiteral(".txt")));
    EXPECT_FALSE(IsKnownExtension(QString()));

    BuildKnownExtensions(false);
    EXPECT_FALSE(IsKnownExtension(QStringLiteral(".mkv")));
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".cmd")));

    FreePlayoutUnits();
    EXPECT_FALSE(IsKnownExtension(QStringLiteral(".mp3")));
    InitPlayoutUnits();
}

TEST(EntryTypes, AbsoluteFolderPaths)
{
    EXPECT_TRUE(IsAbsoluteFolderPath(QStringLiteral("/music")));
    EXPECT_TRUE(IsAbsoluteFolderPath(QStringLiteral("C:\\music")));
    EXPECT_TRUE(IsAbsoluteFolderPath(QStringLiteral("\\\\server\\share")));
    EXPECT_FALSE(IsAbsoluteFolderPath(QStringLiteral("/")));
    EXPECT_FALSE(IsAbsoluteFolderPath(QStringLiteral("music")));
    EXPECT_FALSE(IsAbsoluteFolderPath(QStringLiteral("C:")));
}

class FileTypes : public ::testing::Test {
protected:
    // Types 0 and 1 are the defaults; user types from 2.
    TPlFileType& AddType(const QString& name, const QString& id)
    {
        while (types.Count() < 2)
            types.Add();
        TPlFileType& t = types.Add();
        t.Name = name;
        t.Id = id;
        return t;
    }
    int Detect(const QString& file, const QString& title, const QString& ident = QString())
    {
        return DetectFileType(&types, file, title, ident, 1);
    }
    TFileTypesArray types;
};

TEST_F(FileTypes, TheLongestIdentifierWinsAndAFolderBeatsThemAll)
{
    AddType(QStringLiteral("News"), QStringLiteral("news"));
    AddType(QStringLiteral("Sport"), QStringLiteral("news sport"));
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("News Sport Today")), 3);
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Evening News")), 2);
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Song")), 1);

    QTemporaryDir dir;
    TPlFileType& jingles = AddType(QStringLiteral("Jingle"), QString());
    jingles.FileTypeFolders = dir.path();
    EXPECT_EQ(Detect(dir.path() + QStringLiteral("/x.mp3"), QStringLiteral("News Sport Today")), 4);
    // A folder whose name only starts with the type's folder is another folder.
    EXPECT_EQ(Detect(dir.path() + QStringLiteral("2/x.mp3"), QStringLiteral("Song")), 1);
}

TEST_F(FileTypes, IdentifierBeforeTitleAndStreamsByName)
{
    TPlFileType& ads = AddType(QStringLiteral("Ads"), QStringLiteral("ad"));
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Song"), QStringLiteral("AD-17")), 2);
    // The identifier, when there is one, is what is searched.
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Radio ad"), QStringLiteral("x")), 1);
    // A stream is known by its address, a file never by its name.
    EXPECT_EQ(Detect(QStringLiteral("http://ads.example/stream"), QStringLiteral("x")), 2);
    EXPECT_EQ(Detect(QStringLiteral("/m/ad.mp3"), QString()), 1);
    // Types that search identifiers only do not look at titles.
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Radio ad")), 2);
    ads.IdentSearch = 1;
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Radio ad")), 1);
}

} // namespace
