// Profiles, base.ini and style files: the defaults in file order, the
// window size from the screen, fonts and pixel densities, hot keys, file
// types and what a profile takes from a style.
#include "core/settings/shared/base_ini.h"
#include "core/settings/shared/pm_style.h"
#include "core/settings/shared/profile.h"
#include "core/settings/shared/system_ini.h"

#include "tests/core/settings/shared/shared_settings_fixture.h"

#include <QFile>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

class ProfileTest : public SharedSettingsTest {
protected:
    void SetUp() override
    {
        SharedSettingsTest::SetUp();
        shared = Folder(QStringLiteral("shared"));
        SharedDataFolder = shared;
        SystemIni = new TSystemIni();
        Display(96, QSize(1920, 1080));
    }
    void Display(int ppi, QSize screen) { display = TDisplayMetrics{ppi, screen}; }
    // A style file in the shared folder's Style subfolder.
    void WriteStyle(const QString& name, const QByteArray& lfText)
    {
        QDir().mkpath(shared + QStringLiteral("Style"));
        ASSERT_TRUE(WriteFileBytes(TPMStyle::GetFN(shared, name), Crlf(lfText)));
    }

    QString shared;
    TDisplayMetrics display;  // what the window side measures
};

QByteArray Text(const TPersistentObject& o) { return ObjectToText(ComponentToObject(o)); }

} // namespace

TEST_F(ProfileTest, DefaultProfileWritesEveryKeyInOrder)
{
    // The first run asks for the style Flat, which is not there: the name is
    // kept and the table's fonts and colours stay.
    SharedDataFolder = QStringLiteral("/srv/shared/");
    TProfile p(display);
    SharedDataFolder = shared;
    EXPECT_EQ(p.CurrentStyleName, QStringLiteral("Flat"));
    const QString file = shared + QStringLiteral("Profile/default.prf");
    QDir().mkpath(shared + QStringLiteral("Profile"));
    p.Save(file, true);
    EXPECT_TRUE(boxes.isEmpty());
    const QByteArray expected = SharedFixture("profile_default.prf");
    EXPECT_EQ(ReadFileBytes(file), expected);
    EXPECT_EQ(ReadFileBytes(file + QStringLiteral(".bak")), expected);

    p.Save(shared + QStringLiteral("Profile/nobackup.prf"), false);
    EXPECT_FALSE(QFile::exists(shared + QStringLiteral("Profile/nobackup.prf.bak")));

    SystemIni->FirstRun = false;
    EXPECT_TRUE(TProfile(display).CurrentStyleName.isEmpty());
}

TEST_F(ProfileTest, WindowSizeComesFromTheScreen)
{
    struct Case {
        QSize screen;
        int width, height, szHeight;
    };
    for (const Case& c : {Case{QSize(1920, 1080), 1536, 864, 518}, Case{QSize(800, 600), 800, 700, 420},
                          Case{QSize(), 800, 700, 420}, Case{QSize(2560, 1440), 2048, 1152, 691}}) {
        Display(96, c.screen);
        TProfile p(display);
        EXPECT_EQ(p.FormWidth, c.width) << c.screen.width();
        EXPECT_EQ(p.FormHeight, c.height) << c.screen.width();
        EXPECT_EQ(p.Sz_Height, c.szHeight) << c.screen.width();
        EXPECT_EQ(p.Sz_Width, 440);
    }
    // The panel sizes are logical pixels, which the windows scale to their
    // monitor themselves: a denser screen leaves them as they are.
    Display(192, QSize(1920, 1080));
    TProfile p(display);
    EXPECT_EQ(p.Sz_Width, 440);
    EXPECT_EQ(p.WorkZone2Size, 300);
    EXPECT_EQ(p.WorkZone3Size, 200);
    EXPECT_EQ(p.FormWidth, 1536); // the screen's pixels: no further scaling
}

TEST_F(ProfileTest, ReadingPadsHotKeysAndFileTypes)
{
    const QString file = shared + QStringLiteral("p.prf");
    QByteArray text = "object TProfile\n  HotKeys = <\n";
    for (int i = 0; i < 10; ++i)
        text += "    item\n      Value = " + QByteArray::number(1000 + i) + "\n    end" + (i == 9 ? ">\n" : "\n");
    text += "  FileTypes = <\n    item\n      Name = 'Only'\n    end>\n  Gain = 3\nend\n";
    ASSERT_TRUE(WriteFileBytes(file, Crlf(text)));

    TProfile p(display);
    p.Read(file);
    EXPECT_EQ(p.Gain, 3);
    ASSERT_EQ(p.HotKeys.Count(), 18);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(p.HotKeys[i].Value, 1000 + i);
    const int tail[] = {188, 190, 1, 1, 119, 117, 88, -68};
    for (int i = 10; i < 18; ++i)
        EXPECT_EQ(p.HotKeys[i].Value, tail[i - 10]) << i;
    ASSERT_EQ(p.FileTypes.Count(), 2);
    EXPECT_EQ(p.FileTypes[0].Name, QStringLiteral("Only"));
    EXPECT_TRUE(p.FileTypes[1].Name.isEmpty());
    EXPECT_TRUE(p.FileTypes[1].IncludeInReport);

    // A file that cannot be read leaves everything as it was.
    TProfile q(display);
    q.HotKeys.Delete(17);
    q.Read(shared + QStringLiteral("missing.prf"));
    EXPECT_EQ(q.HotKeys.Count(), 17);
}

TEST_F(ProfileTest, DefaultFileTypesAndTheirIdentifiers)
{
    TProfile p(display);
    ASSERT_EQ(p.FileTypes.Count(), 11);
    const char* names[] = {"Reserve", "General", "Commercial", "Station ID", "Time Announcement", "Network Stream",
                           "Command", "Text to Speech", "Teaser", "Comment", "Hour Marker"};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(p.FileTypes[i].Name, QLatin1String(names[i]));

    p.AddDefaultFileTypes(true);
    EXPECT_EQ(p.FileTypes.Count(), 11);

    EXPECT_FALSE(p.HasFileTypeId(QString()));  // the first two have no Id, and are never searched
    p.FileTypes[0].Id = QStringLiteral("first");
    EXPECT_FALSE(p.HasFileTypeId(QStringLiteral("first")));
    EXPECT_TRUE(p.HasFileTypeId(QStringLiteral("COMMERCIAL")));

    while (p.FileTypes.Count() > 2)
        p.FileTypes.Delete(2);
    EXPECT_FALSE(p.HasFileTypeId(QStringLiteral("commercial")));
    p.FileTypes.Add().Id = QStringLiteral("TTS=");
    p.AddDefaultFileTypes(true);
    ASSERT_EQ(p.FileTypes.Count(), 9);
    QStringList added;
    for (int i = 3; i < 9; ++i)
        added << p.FileTypes[i].Name;
    EXPECT_EQ(added, (QStringList{"Time Announcement", "Network Stream", "Command", "Teaser", "Comment",
                                  "Hour Marker"}));
}

TEST_F(ProfileTest, CartWallFolderIsWrittenOnlyWhenSet)
{
    TProfile p(display);
    EXPECT_FALSE(p.IsCartWallSaveDirStored());
    EXPECT_EQ(p.GetCartWallSaveDir(), shared + QStringLiteral("Presets/Cart"));
    EXPECT_TRUE(QDir(shared + QStringLiteral("Presets/Cart")).exists());
    EXPECT_FALSE(Text(p).contains("CartWallSaveDir"));
    p.SetCartWallSaveDir(QStringLiteral("/carts"));
    EXPECT_TRUE(Text(p).contains("  RememberPlaylistFilenames = False\r\n  CartWallSaveDir = '/carts'\r\n"));
}

TEST_F(ProfileTest, ScheduleGroupsAreSortedWithoutDuplicates)
{
    const QString file = shared + QStringLiteral("p.prf");
    ASSERT_TRUE(WriteFileBytes(file, Crlf("object TProfile\n"
                                          "  ScheduleShowFilters = True\n"
                                          "  ScheduleMinGroups.Strings = (\n"
                                          "    'news'\n"
                                          "    'Ads'\n"
                                          "    'NEWS'\n"
                                          "    'ads')\n"
                                          "end\n")));
    TProfile p(display);
    p.Read(file);
    EXPECT_EQ(p.ScheduleMinGroups, (QStringList{"Ads", "news"}));
    EXPECT_TRUE(p.ScheduleShowFilters);
    EXPECT_TRUE(Text(p).contains("  ScheduleShowFilters = True\r\n  ScheduleMinGroups.Strings = (\r\n"));
}

TEST_F(ProfileTest, BaseIniDefaultsAndDensity)
{
    {
        TBaseIni b(display);
        b.Save();
        EXPECT_TRUE(boxes.isEmpty());
        EXPECT_EQ(ReadFileBytes(shared + QStringLiteral("base.ini")), SharedFixture("base_default.ini"));
    }
    Display(144, QSize());
    TBaseIni hi(display);
    EXPECT_EQ(hi.ListViewFont.Height, -18);
    EXPECT_EQ(hi.SavedDPI, 144);
    hi.Save();
    // Read back at 96 pixels per inch: the font returns to its size there.
    Display(96, QSize());
    TBaseIni lo(display);
    lo.Read(false);
    EXPECT_EQ(lo.ListViewFont.Height, -12);
    EXPECT_EQ(lo.SavedDPI, 96);
}

TEST_F(ProfileTest, StyleDefaultsPathsAndDensity)
{
    TPMStyle style(shared, display);
    EXPECT_EQ(TPMStyle::GetFN(shared, QStringLiteral("Dark")), shared + QStringLiteral("Style/Dark.pmstyle"));
    QDir().mkpath(shared + QStringLiteral("Style"));
    style.Save(QStringLiteral("Default"));
    EXPECT_TRUE(boxes.isEmpty());
    const QString file = TPMStyle::GetFN(shared, QStringLiteral("Default"));
    EXPECT_EQ(ReadFileBytes(file), SharedFixture("style_default.pmstyle"));
    EXPECT_EQ(ReadFileBytes(file + QStringLiteral(".bak")), SharedFixture("style_default.pmstyle"));

    // Written at 144 pixels per inch, read at 96: seven fonts shrink to two
    // thirds, the track fonts keep their stored size.
    Display(144, QSize());
    TPMStyle hi(shared, display);
    hi.MainFont.Height = -18;
    hi.CartWallFont.Height = -18;
    hi.CurTrackFont.Height = -21;
    hi.Save(QStringLiteral("Hi"));
    Display(96, QSize());
    TPMStyle lo(shared, display);
    ASSERT_TRUE(lo.Read(QStringLiteral("Hi")));
    EXPECT_EQ(lo.MainFont.Height, -12);
    EXPECT_EQ(lo.CartWallFont.Height, -12);
    EXPECT_EQ(lo.PlayingFont.Height, -8);  // -12 saved at 144
    EXPECT_EQ(lo.CurTrackFont.Height, -21);
    EXPECT_EQ(lo.PrevTrackFont.Height, -13);
    EXPECT_EQ(lo.SavedDPI, 96);

    lo.Delete(QStringLiteral("Hi"));
    EXPECT_FALSE(QFile::exists(TPMStyle::GetFN(shared, QStringLiteral("Hi"))));
    EXPECT_FALSE(QFile::exists(TPMStyle::GetFN(shared, QStringLiteral("Hi")) + QStringLiteral(".bak")));
    lo.Delete(QStringLiteral("Hi"));  // nothing left to delete: no error
}

TEST_F(ProfileTest, StyleReadRestoresFromBackupAndFailsWithoutTouchingTheKeys)
{
    const QString file = TPMStyle::GetFN(shared, QStringLiteral("Mine"));
    WriteStyle(QStringLiteral("Mine"), "object TPMStyle\n  TabSize = 30\nend\n");
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".bak")));
    TPMStyle s(shared, display);
    EXPECT_TRUE(s.Read(QStringLiteral("Mine")));
    EXPECT_EQ(s.TabSize, 30);
    EXPECT_TRUE(QFile::exists(file));

    // A font's size in points is read too, though never written.
    WriteStyle(QStringLiteral("Points"), "object TPMStyle\n  MainFont.Size = 10\n  MainFont.Style = [fsItalic, fsBold]\nend\n");
    TPMStyle points(shared, display);
    ASSERT_TRUE(points.Read(QStringLiteral("Points")));
    EXPECT_EQ(points.MainFont.Height, -13);
    EXPECT_EQ(points.MainFont.Size(), 10);
    EXPECT_EQ(points.MainFont.Style, SettingsFont::Bold | SettingsFont::Italic);

    WriteStyle(QStringLiteral("Broken"), "object TPMStyle\n  TabSize = 40\n  WindowStyle = 'x\n");
    TPMStyle b(shared, display);
    b.WindowStyle = QStringLiteral("before");
    EXPECT_FALSE(b.Read(QStringLiteral("Broken")));
    EXPECT_EQ(b.TabSize, 27);
    EXPECT_EQ(b.WindowStyle, QStringLiteral("before"));
    EXPECT_FALSE(b.Read(QStringLiteral("Missing")));
    EXPECT_TRUE(boxes.isEmpty());

    // A style that cannot be restored counts as not read: the path of its
    // backup is a folder, which cannot be copied over the file.
    QDir().mkpath(TPMStyle::GetFN(shared, QStringLiteral("Odd")) + QStringLiteral(".bak"));
    EXPECT_FALSE(b.Read(QStringLiteral("Odd")));
}

TEST_F(ProfileTest, ApplyingAStyleTakesItsFontsAndColours)
{
    WriteStyle(QStringLiteral("Flat"), "object TPMStyle\n"
                                       "  PlaylistBg = 1\n"
                                       "  WindowColor = 2\n"
                                       "  TabsColor = 3\n"
                                       "  FrameColor = 4\n"
                                       "  PlayingBackground = 5\n"
                                       "  PlaybackButtonStyle = 'Round'\n"
                                       "  MainFont.Height = -15\n"
                                       "  MainFont.Name = 'Sans'\n"
                                       "  WindowFont.Height = -14\n"
                                       "  IconSetIdx = 2\n"
                                       "  PlaylistIconSet = 3\n"
                                       "  SavedDPI = 96\n"
                                       "end\n");
    TProfile p(display);
    EXPECT_EQ(p.CurrentStyleName, QStringLiteral("Flat"));
    EXPECT_EQ(p.PlaylistBg, 1);
    EXPECT_EQ(p.WindowColor, 2);
    EXPECT_EQ(p.TabsColor, 3);
    EXPECT_EQ(p.FrameColor, 4);
    EXPECT_EQ(p.PlayingBg, 5);
    EXPECT_EQ(p.PlaybackButtonStyle, QStringLiteral("Round"));
    EXPECT_EQ(p.WindowStyle, QStringLiteral("Windows"));
    EXPECT_EQ(p.MainFont.Height, -15);
    EXPECT_EQ(p.MainFont.Name, QStringLiteral("Sans"));
    EXPECT_EQ(p.WindowFont.Height, -14);
    EXPECT_EQ(p.CartWallFont.Height, -12);  // the cart font is the profile's own
    EXPECT_EQ(p.IconSetIdx, 2);
    EXPECT_EQ(p.PlaylistIconSet, 3);

    // On a denser screen the profile's own fonts are scaled too, not only
    // those taken from the style.
    Display(144, QSize());
    TProfile hi(display);
    EXPECT_EQ(hi.MainFont.Height, -23);  // the style's -15 at 96, scaled on reading
    EXPECT_EQ(hi.NotesFont.Height, -18);
    EXPECT_EQ(hi.CartWallFont.Height, -18);
    EXPECT_EQ(hi.CurTrackFont.Height, -20);
    EXPECT_EQ(hi.SavedDPI, 144);

    // A broken style does not stop a new profile.
    WriteStyle(QStringLiteral("Flat"), "object TPMStyle\n  TabSize = 'x\n");
    Display(96, QSize());
    TProfile broken(display);
    EXPECT_EQ(broken.CurrentStyleName, QStringLiteral("Flat"));
    EXPECT_EQ(broken.MainFont.Height, -12);
    EXPECT_TRUE(broken.WindowStyle.isEmpty());
}
