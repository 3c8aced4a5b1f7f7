// File masks: date and time tokens, offsets, "?any", "?noeval" and the
// weather values.
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/shared_settings.h"
#include "playout/util/date_mask.h"

#include "tests/playout/qt_print.h"
#include "tests/support/test_fifo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace kelvoro;

namespace {

QDateTime At(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); }

struct MaskCase {
    const char* mask;
    QDateTime time;
    const char* expected;
};

TEST(DateMask, TokensAndOffsets)
{
    const MaskCase cases[] = {
        {"news?-1d?yyyy?mm?dd.mp3", At(2024, 3, 1, 10, 0), "news20240229.mp3"},
        {"?yyyy?mm?dd?hh?+2h", At(2024, 3, 1, 23, 30), "2024030201"},
        {"?-1m?yyyy-?mm-?dd", At(2024, 3, 31, 8, 0), "2024-02-29"},
        {"?-1y?-2m?+3d?-30n?yy ?mm ?dd ?hh:?nn", At(2024, 3, 1, 0, 10), "23 01 03 23:40"},
        {"?YYYY/?Mm/?dD ?HH", At(2026, 7, 4, 9, 5), "2026/07/04 09"},
        {"?hp|?hp", At(2026, 7, 4, 0, 5), "12|12"},
        {"?wk", At(2026, 1, 1, 12, 0), "01"},
        {"?wk", At(2027, 1, 1, 12, 0), "53"},
        {"?-x?+5", At(2026, 1, 1, 12, 0), "?+5"},    // a group needs a unit; a trailing one stays
        {"?-99999999999999y?yyyy", At(2026, 1, 1, 12, 0), "2026"},  // off the calendar: ignored
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(ExpandDateMask(QString::fromUtf8(c.mask), false, false, c.time), QString::fromUtf8(c.expected))
            << c.mask;
}

TEST(DateMask, NoEvalAndTheClock)
{
    EXPECT_EQ(ExpandDateMask(QStringLiteral("news?noeval?yyyy.mp3"), true, false), QStringLiteral("news?yyyy.mp3"));
    EXPECT_EQ(ExpandDateMask(QStringLiteral("news?NOEVAL?yyyy.mp3"), true, false, At(2026, 1, 1, 0, 0)),
              QStringLiteral("news?NOEVAL2026.mp3"));  // the word itself is case-sensitive

    const TTestClock clock(At(2026, 2, 3, 4, 5));
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?dd.?mm. ?hh:?nn"), false, false, QDateTime(), clock),
              QStringLiteral("03.02. 04:05"));
}

TEST(DateMask, DayOfTheWeekFollowsTheLocale)
{
    const bool old = SharedMondayFirst;
    const QDateTime sunday = At(2026, 3, 1, 12, 0);
    SharedMondayFirst = true;
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?dw ?wd"), false, false, sunday), QStringLiteral("07 07"));
    SharedMondayFirst = false;
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?dw"), false, false, sunday), QStringLiteral("01"));
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?dw"), false, false, sunday.addDays(1)), QStringLiteral("02"));
    SharedMondayFirst = old;
}

TEST(DateMask, PreloadLooksAhead)
{
    TPlayerIni ini;
    ini.Preload = true;
    ini.PreloadTime = 5000;
    TPlayerIni* old = PlayerIni;
    PlayerIni = &ini;
    const QDateTime t(QDate(2026, 1, 1), QTime(12, 59, 58));
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?hh"), false, true, t), QStringLiteral("13"));
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?hh"), false, false, t), QStringLiteral("12"));
    ini.Preload = false;
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?hh"), false, true, t), QStringLiteral("12"));
    PlayerIni = old;
}

TEST(DateMask, AnyTakesTheFirstMatchingFileByName)
{
    QTemporaryDir dir;
    for (const char* name : {"news-0900.mp3", "news-0800.mp3", "other.mp3", "news-.mp3"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("news-0700.mp3")));  // a folder is never taken
    const QString folder = dir.path() + QLatin1Char('/');
    EXPECT_EQ(FindMaskFile(folder + QStringLiteral("news-?any.mp3")), folder + QStringLiteral("news-.mp3"));
    EXPECT_EQ(FindMaskFile(folder + QStringLiteral("news-0?ANY.mp3")), folder + QStringLiteral("news-0800.mp3"));
    EXPECT_EQ(FindMaskFile(folder + QStringLiteral("weather?any.mp3")), folder + QStringLiteral("weather.mp3"));
    // A pattern that is no valid expression matches nothing.
    EXPECT_EQ(FindMaskFile(folder + QStringLiteral("news([?any.mp3")), folder + QStringLiteral("news([.mp3"));
    EXPECT_EQ(FindMaskFile(QStringLiteral("/no/such/folder/x?any")), QStringLiteral("/no/such/folder/x"));
    // Without a folder part the mask looks in the current folder, and the
    // name stays without one.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(FindMaskFile(QStringLiteral("news-0?any.mp3")), QStringLiteral("news-0800.mp3"));
    ASSERT_TRUE(QDir::setCurrent(cwd));
    // Through a mask: the date first, then the match.
    EXPECT_EQ(ExpandDateMask(folder + QStringLiteral("news-?hh?any.mp3"), false, false, At(2026, 1, 1, 9, 0)),
              folder + QStringLiteral("news-0900.mp3"));
}

class WeatherMasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        old = SharedDataFolder;
        SharedDataFolder = dir.path() + QLatin1Char('/');
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Temp")));
    }
    void TearDown() override { SharedDataFolder = old; }
    QString IniPath() const { return dir.path() + QStringLiteral("/Temp/weather.ini"); }

    QTemporaryDir dir;
    QString old;
};

TEST_F(WeatherMasks, ValuesFromTheWeatherFile)
{
    QFile ini(IniPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("?temp=21\n?TEMP_F=70\n?humidity_tom=80\nnot a value line\n");
    ini.close();
    EXPECT_EQ(ExpandDateMask(QStringLiteral("/w/?temp_f-?temp-?humidity_tom-?wind_name.mp3"), false, false),
              QStringLiteral("/w/70-21-80-.mp3"));
    EXPECT_EQ(ExpandWeatherVariables(QStringLiteral("%temp and ?temp"), QLatin1Char('%')),
              QStringLiteral("21 and ?temp"));
}

TEST_F(WeatherMasks, AnUnreadableWeatherFileGivesError)
{
    // A file that exists but cannot be read (reading it fails with EIO).
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), IniPath()));
    EXPECT_EQ(ExpandDateMask(QStringLiteral("/w/?temp.mp3"), false, false), QStringLiteral("error"));
    EXPECT_EQ(ExpandWeatherVariables(QStringLiteral("%temp"), QLatin1Char('%')), QStringLiteral("%temp"));
    // A mask without weather values does not need the file.
    EXPECT_EQ(ExpandDateMask(QStringLiteral("?yyyy"), false, false, At(2026, 1, 1, 0, 0)), QStringLiteral("2026"));
}

TEST_F(WeatherMasks, AFifoAsTheWeatherFileIsUnreadableAndNotWaitedFor)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(IniPath()).constData(), 0600), 0);
    QString mask;
    EXPECT_TRUE(test::FinishesBesideFifo(
        IniPath(), [&] { mask = ExpandDateMask(QStringLiteral("/w/?temp.mp3"), false, false); }));
    EXPECT_EQ(mask, QStringLiteral("error"));
}

} // namespace
