// Faults while recording: a full disk, the save folder removed, an encoder
// killed, too little space to start. Nothing crashes and nothing already
// written is lost.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

std::vector<float> Noise(int64_t frames)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> out(size_t(frames * 2));
    for (float& v : out)
        v = d(gen);
    return out;
}

// The process id of our child whose command line holds `word`, 0 if none.
pid_t ChildRunning(const char* word)
{
    DIR* proc = ::opendir("/proc");
    pid_t found = 0;
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(e->d_name));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(1).toInt() != ::getpid())
            continue;
        if (ReadFileBytes(QStringLiteral("/proc/%1/cmdline").arg(e->d_name)).contains(word)) {
            found = pid_t(atoi(e->d_name));
            break;
        }
    }
    if (proc)
        ::closedir(proc);
    return found;
}

class RecordingFaultsTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
        UseRecorderOf(*dm);
        dm->Init();
        // What the main window does with the message.
        QObject::connect(dm.get(), &TdmMain::WM_STOP_RECORDING, [this](quint32 enc) { dm->StopRecordingFor(enc); });
    }
    void TearDown() override
    {
        RecorderFixture::TearDown();
        dm.reset();
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }
    // A small file system of its own (needs the right to mount, as the test
    // machines give).
    QString SmallDisk(const char* size)
    {
        const QString path = root.filePath("small");
        QDir().mkpath(path);
        const int r = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, size);
        EXPECT_EQ(r, 0) << "mounting a tmpfs failed: " << std::strerror(errno);
        if (r == 0)
            mounted = path;
        return path;
    }
    std::unique_ptr<TdmMain> dm;
    QString mounted;
};

} // namespace

TEST_F(RecordingFaultsTest, FullDiskKeepsWhatFlacWroteWithItsRightLength)
{
    const QString disk = SmallDisk("size=2m");
    ASSERT_FALSE(mounted.isEmpty());
    SetLowDiskSpaceLimitForTesting(1000);
    Settings->SaveFolder = disk;
    Settings->SaveFilename = QStringLiteral("full");
    Settings->curencprs = QStringLiteral(
        "flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=%SRh -s -o ::s -");
    AddWasapiInput("in", 48000, 2, 1); // ten times real time
    UseWasapiInput("in");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(dm->StartRecording());
    tb::QueueAudio(tb::Family::Wasapi, "in", Noise(48000 * 30)); // far more than fits
    ASSERT_TRUE(WaitForLog("Encoder exited with an error. Please check recording format.", 30000));
    ASSERT_TRUE(WaitUntil([&] { return State().Encoder.load() == 0; })); // stopped through the message
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    const QString file = disk + "/full.flac";
    EXPECT_TRUE(
        LogHas(QStringLiteral("The encoder removed its unfinished file %1; what it had written was kept.").arg(file)));
    EXPECT_TRUE(LogLines()
                    .filter(QRegularExpression(
                        "^Encoder: exit status 1: .*; An error occurred while writing; .*disk is full\\.$"))
                    .size()
        == 1)
        << LogLines().join('\n').toStdString();
    const auto pcm = DecodeWithFfmpeg(file, 2, 48000);
    const int64_t frames = int64_t(pcm.size() / 2);
    EXPECT_GT(frames, 48000 * 3) << "about 2 MB of audio was written";
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList {"full.flac"}) << "no hidden name is left";
    ASSERT_EQ(ArchiveList.size(), 1);
    EXPECT_FALSE(ArchiveList.at(0).Pending);
    // The entry's length is what the file holds, not what was handed over.
    EXPECT_TRUE(WaitUntil([&] { return std::abs(ArchiveList.at(0).Length * 48000 - frames) <= 24000; }))
        << ArchiveList.at(0).Length << " s for " << frames << " frames";
    EXPECT_FALSE(ReadFileBytes(ArchiveFileName()).isEmpty());
    // What comes next: no new file on a full disk.
    EXPECT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    EXPECT_TRUE(LogHas("Low disk space. Recording not started."));
    EXPECT_FALSE(State().IsRecording());
}

TEST_F(RecordingFaultsTest, TooLittleSpaceLeavesTheFileInProgressRecording)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    const audio::Handle enc = State().Encoder.load();
    Settings->SaveFolder = SmallDisk("size=2m") + "/not/yet/made"; // its nearest existing parent counts
    ApplySettings();
    ASSERT_FALSE(mounted.isEmpty());
    EXPECT_GT(GetSaveFolderFreeSpace(), 0);
    EXPECT_LT(GetSaveFolderFreeSpace(), 3 * 1024 * 1024);
    EXPECT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    EXPECT_TRUE(LogHas("Low disk space. Recording not started."));
    EXPECT_EQ(State().Encoder.load(), enc);
    EXPECT_TRUE(State().IsRecording());
    Settings->SaveFolder.clear();
    EXPECT_EQ(GetSaveFolderFreeSpace(), 0);
}

TEST_F(RecordingFaultsTest, SaveFolderRemovedWhileRecordingGoesOnInANewFile)
{
    AddDeliveringInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->SaveFilename = QStringLiteral("day\\%sn");
    Settings->SerNumAutoIncrement = true;
    Settings->SerNumValue = QStringLiteral("1");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm->StartRecording());
    const QString first = saveFolder + "/day/1";
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(first); }));
    // As "rm -r" would be repeated: the recording may add an entry to the
    // folder while it is being emptied.
    ASSERT_TRUE(WaitUntil([&] { return QDir(saveFolder).removeRecursively(); }));
    dm->AdvanceTimers(*clock, 1000);
    EXPECT_TRUE(LogHas(
        QStringLiteral("The folder of %1 was removed while recording; recording continues in a new file.").arg(first)));
    EXPECT_TRUE(LogHas("Recording started (after folder loss)"));
    EXPECT_TRUE(State().IsRecording());
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(saveFolder + "/day/2"); }));
    // Once its encoder has ended, the lost file's entry goes, unless what
    // it had written was kept and the file is back; never an entry without
    // its file.
    const auto lostEntry = [&] {
        for (const TArchiveItem& item : ArchiveList)
            if (item.Filename == first)
                return true;
        return false;
    };
    // Ending it may take the encoder's stop bound and the wait for its file
    // to be let go.
    ASSERT_TRUE(WaitUntil([&] { return !lostEntry() || QFileInfo::exists(first); }, std::chrono::seconds(40)))
        << ArchiveList.size();
    ASSERT_EQ(ArchiveList.size(), lostEntry() ? 2 : 1);
    EXPECT_EQ(ArchiveList.last().Filename, saveFolder + "/day/2");
    EXPECT_TRUE(ArchiveList.last().Pending);
}

TEST_F(RecordingFaultsTest, EncoderKilledMidFileLeavesAPlayableFileWithItsLength)
{
    AddWasapiInput("in", 48000, 2, 5); // twice real time
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("lame -r -s %SR -b 128 - ::s");
    Settings->curencext = QStringLiteral("mp3");
    Settings->SaveFilename = QStringLiteral("killed");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(dm->StartRecording());
    tb::QueueAudio(tb::Family::Wasapi, "in", Noise(48000 * 60));
    ASSERT_TRUE(WaitUntil([&] { return State().GetRecordedSeconds() >= 4; }));
    const pid_t lame = ChildRunning("lame");
    ASSERT_GT(lame, 1);
    ASSERT_EQ(::kill(lame, SIGKILL), 0);
    ASSERT_TRUE(WaitForLog("Encoder exited with an error. Please check recording format."));
    EXPECT_TRUE(LogHas("Encoder: killed by signal 9"));
    const QString file = saveFolder + "/killed.mp3";
    // Recording goes on at once in a new file with a new encoder (once the
    // save folder was checked on a worker), and the stretch lost is told
    // when the new file has its first sample.
    ASSERT_TRUE(WaitForLog(
        QStringLiteral("Recording stopped: the encoder of %1 ended; recording goes on in a new file.").arg(file)))
        << LogLines().join('\n').toStdString();
    ASSERT_TRUE(WaitForLog("Recording started (resumed)"));
    const QRegularExpression resumed(QStringLiteral(
        "^Recording resumed after the encoder of .*killed\\.mp3 ended; no file was recorded for ([0-9.]+) s\\.$"));
    ASSERT_TRUE(WaitUntil([&] { return LogLines().filter(resumed).size() == 1; }))
        << LogLines().join('\n').toStdString();
    EXPECT_LT(resumed.match(LogLines().filter(resumed).first()).captured(1).toDouble(), 1.0);
    EXPECT_TRUE(State().IsRecording());
    const int64_t frames = int64_t(DecodeWithFfmpeg(file, 2, 48000).size() / 2);
    EXPECT_GT(frames, 48000 * 2);
    ASSERT_EQ(ArchiveList.size(), 2);
    EXPECT_NE(ArchiveList.at(1).Filename, file);
    EXPECT_TRUE(WaitUntil([&] { return std::abs(ArchiveList.at(0).Length * 48000 - frames) <= 24000; }))
        << ArchiveList.at(0).Length << " s for " << frames << " frames";
}
