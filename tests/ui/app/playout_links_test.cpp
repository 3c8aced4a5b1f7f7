// The links the program makes between the tag manager and the playout
// units: through the playlists' reader a special entry reads as empty where
// an ordinary file would raise, a failure to store track information reaches
// the playback report, and the playlists measure lengths with the program's
// probe.
#include "core/settings/shared/playlist_entry.h"
#include "playout/playlist/track_info_loader.h"
#include "playout/util/playback_report.h"
#include "playout/util/track_info_reader.h"
#include "tags/manager/tag_manager.h"
#include "tests/playout/report_receiver.h"
#include "tests/support/test_support.h"
#include "ui/app/playout_links.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace kelvoro;

namespace {

using test::ReportReceiver;

class PlayoutLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        InitTagManager();
        LinkTagManagerAndPlayout();
        SetReportWindow(&window);
    }
    void TearDown() override
    {
        SetReportWindow(nullptr);
        SetTrackInfoServices({});
        TagManagerLinks = TTagManagerLinks();
        AdditionalInfoStorage = aiNotSet;
        FreeTagManager();
    }
    QTemporaryDir dir;
    ReportReceiver window;
};

TEST_F(PlayoutLinks, TheListsReadSpecialEntriesAsEmptyAndMeasureWithTheProgramsProbe)
{
    const TTrackInfoServices services = TrackInfoServices();
    ASSERT_NE(services.Tags, nullptr);
    TPlaylistEntry entry;
    entry.Title = QStringLiteral("old title");
    // No store for additional information is chosen: an ordinary file
    // raises, while a text to speak is no file and reads as empty.
    EXPECT_EQ(services.Tags->ReadTrackInfo(QStringLiteral("tts=Good morning"), entry, tfAddInfo, nullptr), 0);
    EXPECT_EQ(entry.Filename, QStringLiteral("tts=Good morning"));
    EXPECT_TRUE(entry.Title.isEmpty());
    const QString track = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(test::WriteFileBytes(track, QByteArray(4096, 'x')));
    EXPECT_THROW(services.Tags->ReadTrackInfo(track, entry, tfAddInfo, nullptr), ETagManagerError);

    ASSERT_NE(services.MediaDurationMs, nullptr);
    EXPECT_EQ(services.MediaDurationMs(QStringLiteral("pause #30"), nullptr), 30000);
}

TEST_F(PlayoutLinks, AFailureToStoreTrackInformationReachesThePlaybackReport)
{
    AdditionalInfoStorage = aiFile;
    const QString track = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(test::WriteFileBytes(track, QByteArray(4096, 'x')));
    // A folder has the side file's name, so the side file cannot be written.
    ASSERT_TRUE(QDir().mkpath(track + QStringLiteral(".pmdata")));
    TPlaylistEntry entry;
    entry.CueIn = 1000;
    SaveTrackInfo(track, entry, tfAddInfoOnly);
    ASSERT_EQ(window.texts.size(), 1) << window.texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(window.texts[0].startsWith(QStringLiteral("Unable to store additional track information.")))
        << window.texts[0].toStdString();
    EXPECT_TRUE(window.texts[0].contains(track)) << window.texts[0].toStdString();
}

} // namespace
