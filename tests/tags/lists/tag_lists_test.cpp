/*
 * Pins down how tag lists are compared, split, loaded and sorted. Tags travel as one tab-separated
 * string per track, and the comparison functions test such a string against a list of wanted
 * names. The master list comes from an INI-like file whose sections are the tags; it is loaded
 * both as an ordered list and as a colour lookup by name. File tests work in a temporary folder
 * and record message boxes, so a load error can be checked as text.
 */
#include "tags/lists/tag_lists.h"

#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>

using namespace kelvoro;

namespace {

TEST(TagListsTest, TagTestsCompareExactNames)
{
    const QStringList none;
    const QStringList rock{QStringLiteral("Rock")};
    const QStringList rockJazz{QStringLiteral("Rock"), QStringLiteral("Jazz")};
    const QString track = QStringLiteral("Jazz\tRock\tLive");
    // With an empty search all three tests are true, so any and noneOf are not opposites there.
    // For the search Rock and Pop against Jazz, Rock and Live, only any holds: Rock is found and
    // Pop is not.
    const struct {
        const char* name;
        QStringList search;
        QString track;
        bool all, any, noneOf;
    } cases[] = {
        {"letter case counts", rock, QStringLiteral("rock"), false, false, true},
        {"empty search, empty track", none, QString(), true, true, true},
        {"search against empty track", rock, QString(), false, false, true},
        {"blank track", rock, QStringLiteral("  "), false, false, true},
        {"all present", rockJazz, track, true, true, false},
        {"one present", QStringList{QStringLiteral("Rock"), QStringLiteral("Pop")}, track, false, true, false},
        {"none present", QStringList{QStringLiteral("Pop")}, track, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPMTags::ContainsAllTags(c.search, c.track), c.all) << c.name;
        EXPECT_EQ(TPMTags::ContainsAnyTags(c.search, c.track), c.any) << c.name;
        EXPECT_EQ(TPMTags::ContainsNoneOfTags(c.search, c.track), c.noneOf) << c.name;
    }
    EXPECT_EQ(TPMTags::SplitTags(QStringLiteral("a\t\tb")),
              (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
    // Splitting keeps the empty piece between two tabs, so a search for the empty name finds it.
    EXPECT_TRUE(TPMTags::ContainsAllTags(QStringList{QString()}, QStringLiteral("a\t\tb")));
}

class TagListFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    test::MessageBoxRecorder boxes;
};

TEST_F(TagListFileTest, SectionsAreTagsInFileOrderWithWhiteAsDefault)
{
    const QString text = QStringLiteral("[Jazz]\r\nColor=255\r\n[Pop]\r\n[Électro]\r\nColor=65280\r\n");
    const QString utf8 = dir.filePath(QStringLiteral("utf8.ini"));
    const QString utf16 = dir.filePath(QStringLiteral("utf16.ini"));
    // Both files hold the same text behind a byte order mark, so the loader must give equal
    // results for UTF-8 and UTF-16.
    ASSERT_TRUE(test::WriteFileBytes(utf8, "\xEF\xBB\xBF" + text.toUtf8()));
    QStringEncoder toUtf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    ASSERT_TRUE(test::WriteFileBytes(utf16, QByteArray(toUtf16(text))));
    for (const QString& file : {utf8, utf16}) {
        const TPMTrackTags tags = TPMTags::LoadPMTrackTags(file);
        ASSERT_EQ(tags.size(), 3);
        EXPECT_EQ(tags[0].Name, QStringLiteral("Jazz"));
        EXPECT_EQ(tags[0].Color, 255);
        EXPECT_EQ(tags[1].Name, QStringLiteral("Pop"));
        // The Pop section has no Color line, so it takes the default white.
        EXPECT_EQ(tags[1].Color, 0xFFFFFF);
        EXPECT_EQ(tags[2].Name, QStringLiteral("Électro"));
        const TTagColors colors = TPMTags::GetTagColors(file);
        EXPECT_EQ(colors.Count(), 3);
        // Lookup by name ignores letter case, beyond ASCII too, unlike the comparison functions
        // above.
        EXPECT_EQ(colors.Value(QStringLiteral("JAZZ")), 255);
        EXPECT_EQ(colors.Value(QStringLiteral("électro")), 65280);
    }
    EXPECT_TRUE(boxes.Shown().isEmpty());
}

TEST_F(TagListFileTest, AMissingFileIsEmptyAndAnUnreadableOneIsReported)
{
    EXPECT_TRUE(TPMTags::LoadPMTrackTags(dir.filePath(QStringLiteral("none.ini"))).isEmpty());
    EXPECT_TRUE(boxes.Shown().isEmpty());

    // A folder in place of the file cannot be read as one.
    const QString folder = dir.filePath(QStringLiteral("tags.ini"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(TPMTags::LoadPMTrackTags(folder).isEmpty());
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith(QStringLiteral("Unable to load list of tags: ")));
    // The fixed prefix is 29 characters long, so a longer text means that a reason follows it.
    EXPECT_GT(boxes.Shown()[0].text.size(), 29);
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes.Shown()[0].flags, MB_ICONERROR);
}

TEST(TagListsSortTest, TagsFollowTheMasterListAndUnknownOnesAreDropped)
{
    const TPMTrackTags master{{QStringLiteral("a"), 1}, {QStringLiteral("B"), 2}, {QStringLiteral("c"), 3}};
    QStringList tags{QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("a")};
    TPMTags::SortTagsStringList(tags, master);
    // Matching ignores case, but the master's spelling wins: b comes back as B, and x, which the
    // master lacks, is gone.
    EXPECT_EQ(tags, (QStringList{QStringLiteral("a"), QStringLiteral("B")}));
}

} // namespace
