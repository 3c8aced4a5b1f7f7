// player.ini: every key with its default in file order, the accessors, the
// DSP chains, secrets, and what a damaged or empty file does.
#include "core/settings/shared/player_ini.h"

#include "core/persist/backup_file.h"
#include "platform/os/secrets.h"

#include "tests/core/settings/shared/shared_settings_fixture.h"

#include <QFile>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Runs TPlayerIni against real files: a test writes player.ini itself or lets Save write it, then
// compares bytes or reads the file into a fresh object. The global SharedDataFolder decides where
// Save and Read look, and SetUp points it at the test's own folder, so a test that moves it has to
// mind which folder is in force at each call. The .bak copy beside the file matters as much as the
// file, since Read can fall back to it. Shown errors are collected in boxes and log lines in log,
// which tells a silent failure from a visible one.
class PlayerIniTest : public SharedSettingsTest {
protected:
    void SetUp() override
    {
        SharedSettingsTest::SetUp();
        shared = Folder(QStringLiteral("shared"));
        SharedDataFolder = shared;
    }
    // The name is appended without a separator, so shared has to end in a slash. It builds on
    // shared, not on SharedDataFolder, and keeps naming the test's own file when a test moves the
    // global.
    QString File() const { return shared + QStringLiteral("player.ini"); }
    // ASSERT_TRUE needs a function returning void and leaves only this helper when it fails; the
    // calling test carries on.
    void WriteFile(const QByteArray& lfText) { ASSERT_TRUE(WriteFileBytes(File(), Crlf(lfText))); }

    QString shared;
};

} // namespace

TEST_F(PlayerIniTest, DefaultObjectWritesEveryKeyInOrder)
{
    // The object is built under a fixed folder name, so that a path its constructor takes from the
    // global matches the stored expected file on every machine. The real folder must be back
    // before Save, which writes there.
    SharedDataFolder = QStringLiteral("/srv/shared/");
    TPlayerIni p;
    SharedDataFolder = shared;
    EXPECT_GE(p.UID, 0);
    EXPECT_LE(p.UID, 99999);
    // The constructor's UID is only checked for its range, 0 to 99999, and then pinned, because
    // the byte comparison below needs a known number.
    p.UID = 4711;
    p.Save(false);
    EXPECT_TRUE(boxes.isEmpty());
    const QByteArray expected = SharedFixture("player_default.ini");
    EXPECT_EQ(ReadFileBytes(File()), expected);
    // One save is enough to give the backup the same bytes as the file; it does not hold the state
    // before the save.
    EXPECT_EQ(ReadFileBytes(File() + QStringLiteral(".bak")), expected);
}

TEST_F(PlayerIniTest, StreamNetworkDefaultsAndDeclaredDefaults)
{
    const TPlayerSettings net;
    EXPECT_EQ(net.NetBuffer, 5000);
    EXPECT_EQ(net.NetReadTimeout, 10000);
    EXPECT_EQ(net.StreamStallTimeout, 10000);
    EXPECT_FALSE(net.DisableTitleSync);

    TPlayerIni p;
    p.ArtworkSize = 351;
    p.UseEdgeBrowser = false;
    p.Save(true);
    const QByteArray text = ReadFileBytes(File());
    // Each search text spans two lines, so it also pins the order: SmoothSeek has to follow
    // ArtworkSize directly, and UseEdgeBrowser has to follow AdditionalZoneAlwaysOnTop.
    EXPECT_TRUE(text.contains("  ArtworkSize = 351\r\n  SmoothSeek = True\r\n"));
    EXPECT_TRUE(text.contains("  AdditionalZoneAlwaysOnTop = False\r\n  UseEdgeBrowser = False\r\n"));
    TPlayerIni back;
    back.Read();
    EXPECT_EQ(back.ArtworkSize, 351);
    EXPECT_FALSE(back.UseEdgeBrowser);
}

TEST_F(PlayerIniTest, AccessorsAndFileValuesOnReading)
{
    struct Case {
        int stored;
        int read;
    };
    // The accessor limits what the file holds: a negative number gives 750, not 0, and anything
    // above 30000 gives 30000. Both 0 and 30000 are valid and come back unchanged, so -5 reads as
    // 750 while 0 stays 0.
    for (const Case c : {Case{-5, 750}, Case{60000, 30000}, Case{3000, 3000}, Case{30000, 30000}, Case{0, 0}}) {
        WriteFile(QStringLiteral("object TPlayerIni\n  TrackListSelectTimeout = %1\n  UID = 123\nend\n")
                      .arg(c.stored)
                      .toUtf8());
        TPlayerIni p;
        p.Read();
        EXPECT_EQ(p.TrackListSelectTimeout(), c.read) << c.stored;
        // The UID shows that the file was really read, so that the timeout does not come from an
        // untouched object.
        EXPECT_EQ(p.UID, 123);
    }
}

TEST_F(PlayerIniTest, DspListsKeepTheirDefaultsUnlessTheFileHoldsItems)
{
    TPlayerIni fresh;
    ASSERT_EQ(fresh.DSPList.Count(), 2);
    EXPECT_EQ(fresh.DSPList[0].DispName, QStringLiteral("Equalizer"));
    EXPECT_EQ(fresh.DSPList[0].IntDSPKind, dspEqualizer);
    EXPECT_EQ(fresh.DSPList[1].DispName, QStringLiteral("Compressor"));
    EXPECT_EQ(fresh.DSPList[1].IntDSPKind, dspCompressor);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fresh.DSPList[i].T, dspIntegrated);
        EXPECT_EQ(fresh.DSPList[i].State, psOff);
        EXPECT_TRUE(fresh.DSPList[i].Params.isEmpty());
    }
    EXPECT_EQ(fresh.MicDSPList.Count(), 0);

    // A missing DSPList key and an empty list are treated alike: neither removes the two built-in
    // entries. A list emptied on purpose therefore comes back with the defaults after reading.
    for (const char* text : {"object TPlayerIni\nend\n", "object TPlayerIni\n  DSPList = <>\nend\n"}) {
        WriteFile(text);
        TPlayerIni p;
        p.Read();
        EXPECT_EQ(p.DSPList.Count(), 2) << text;
    }

    WriteFile("object TPlayerIni\n"
              "  DSPList = <\n"
              "    item\n"
              "      T = dspPlugin\n"
              "    end>\n"
              "  MicDSPList = <\n"
              "    item\n"
              "      T = dspIntegrated\n"
              "      Params.Strings = (\n"
              "        '3.5')\n"
              "      DispName = 'Gain'\n"
              "      State = psActive\n"
              "      IntDSPKind = dspGain\n"
              "      PresetName = 'Loud'\n"
              "    end>\n"
              "end\n");
    TPlayerIni p;
    p.Read();
    // Items in the file replace the defaults instead of being added to them: one stored item gives
    // a count of 1, not 3.
    ASSERT_EQ(p.DSPList.Count(), 1);
    const TDSPItemC& plugin = p.DSPList[0];
    EXPECT_EQ(plugin.T, dspPlugin);
    EXPECT_EQ(plugin.PluginType, ptDSP);
    EXPECT_EQ(plugin.State, psOff);
    // The item names only its T, so the other fields hold item defaults. IntDSPKind reads
    // dspEqualizer even on a plug-in entry, so it says nothing unless T is dspIntegrated.
    EXPECT_EQ(plugin.IntDSPKind, dspEqualizer);
    EXPECT_TRUE(plugin.DispName.isEmpty());
    EXPECT_TRUE(plugin.PluginPath.isEmpty());
    ASSERT_EQ(p.MicDSPList.Count(), 1);
    EXPECT_EQ(p.MicDSPList[0].Params, QStringList{"3.5"});
    EXPECT_EQ(p.MicDSPList[0].State, psActive);
    EXPECT_EQ(p.MicDSPList[0].IntDSPKind, dspGain);
    EXPECT_EQ(p.MicDSPList[0].PresetName, QStringLiteral("Loud"));

    // Written again, the entry with parameters carries them.
    p.Save(true);
    // PluginType was not in the text read above but is written out, while the empty PluginPath
    // stays out. The match runs from the list's start to its end, so an extra key or another order
    // would fail.
    EXPECT_TRUE(ReadFileBytes(File()).contains(Crlf("  MicDSPList = <\n"
                                                    "    item\n"
                                                    "      T = dspIntegrated\n"
                                                    "      Params.Strings = (\n"
                                                    "        '3.5')\n"
                                                    "      DispName = 'Gain'\n"
                                                    "      PluginType = ptDSP\n"
                                                    "      State = psActive\n"
                                                    "      IntDSPKind = dspGain\n"
                                                    "      PresetName = 'Loud'\n"
                                                    "    end>\n")));
}

TEST_F(PlayerIniTest, ChangedValuesRoundTripAndSecretsAreStoredProtected)
{
    TPlayerIni p;
    p.NetBuffer = 8000;
    p.MicPrebuffer = 0.25;
    p.VoiceTracksFolder = QStringLiteral("/srv/vt");
    p.CrossfadeCurve = csLine;
    p.EmailService = esSMTP;
    p.NowPlayingVis = visWave;
    p.ArtistSeparator = QStringList{"x"};
    p.SongRequestRepeat.DoNotRepeatTrack = true;
    p.SongRequestRepeat.ArtistSeparator = QStringList{"feat"};
    p.AutostartCommands = QStringList{"start a", "start b"};
    THTTPRequest& req = p.HTTPReq.Add();
    req.Name = QStringLiteral("hook");
    req.Enabled = false;
    TBroadcastOutput& out = p.BOutputs.Add();
    out.sServer = QStringLiteral("stream.example:8000");
    out.sPassword = QStringLiteral("source-pw");
    out.sAdminPassword = QStringLiteral("admin-pw");
    TRemoteUser& user = p.RemoteUsers.Add();
    user.Username = QStringLiteral("dj");
    user.Password = QStringLiteral("user-pw");
    // Permissions is a bit mask in which each enum value is a bit position, not a ready-made mask;
    // the file spells the set bits as names in brackets.
    user.Permissions = (1u << upPlaylist) | (1u << upPlaybackInfo);
    p.sFTPPassword = QStringLiteral("ftp-pw");
    p.RemotePassword = QStringLiteral("remote-pw");
    p.EmailPassword = QStringLiteral("mail-pw");
    p.EmailServiceKey = QStringLiteral("mail-key");
    p.OpenWeatherMapApiKey = QStringLiteral("owm-key");
    p.AccuWeatherApiKey = QStringLiteral("accu-key");
    p.Save(false);
    // The save has to be known to have worked first: with an empty file, the search for plain
    // secrets below would pass without proving anything.
    ASSERT_TRUE(p.FLastSaveError.isEmpty()) << p.FLastSaveError.toStdString();

    const QByteArray text = ReadFileBytes(File());
    for (const char* secret : {"source-pw", "admin-pw", "user-pw", "ftp-pw", "remote-pw", "mail-pw", "mail-key",
                               "owm-key", "accu-key"})
        EXPECT_FALSE(text.contains(secret)) << secret;
    // Only the prefix is compared, and the round trip below shows that the rest turns back into
    // the password.
    EXPECT_TRUE(text.contains("  sFTPPassword = '{KVPROT1}"));
    EXPECT_TRUE(text.contains("      Permissions = [upPlaylist, upPlaybackInfo]\r\n"));

    TPlayerIni back;
    back.Read();
    EXPECT_EQ(back.NetBuffer, 8000);
    EXPECT_DOUBLE_EQ(back.MicPrebuffer, 0.25);
    EXPECT_EQ(back.VoiceTracksFolder, QStringLiteral("/srv/vt"));
    EXPECT_EQ(back.CrossfadeCurve, csLine);
    EXPECT_EQ(back.EmailService, esSMTP);
    EXPECT_EQ(back.NowPlayingVis, visWave);
    EXPECT_EQ(back.ArtistSeparator, QStringList{"x"});
    EXPECT_TRUE(back.SongRequestRepeat.DoNotRepeatTrack);
    EXPECT_EQ(back.SongRequestRepeat.ArtistSeparator, QStringList{"feat"});
    EXPECT_EQ(back.AutostartCommands, (QStringList{"start a", "start b"}));
    ASSERT_EQ(back.HTTPReq.Count(), 1);
    EXPECT_FALSE(back.HTTPReq[0].Enabled);
    ASSERT_EQ(back.BOutputs.Count(), 1);
    EXPECT_EQ(back.BOutputs[0].sPassword, QStringLiteral("source-pw"));
    EXPECT_EQ(back.BOutputs[0].sAdminPassword, QStringLiteral("admin-pw"));
    // The test never sets EncoderID, so it is compared with the saved object's own value: the
    // identifier has to come from the file, not from the new object.
    EXPECT_EQ(back.BOutputs[0].EncoderID, p.BOutputs[0].EncoderID);
    ASSERT_EQ(back.RemoteUsers.Count(), 1);
    EXPECT_EQ(back.RemoteUsers[0].Password, QStringLiteral("user-pw"));
    EXPECT_EQ(back.RemoteUsers[0].Permissions, user.Permissions);
    EXPECT_EQ(back.sFTPPassword, QStringLiteral("ftp-pw"));
    EXPECT_EQ(back.RemotePassword, QStringLiteral("remote-pw"));
    EXPECT_EQ(back.EmailPassword, QStringLiteral("mail-pw"));
    EXPECT_EQ(back.EmailServiceKey, QStringLiteral("mail-key"));
    EXPECT_EQ(back.OpenWeatherMapApiKey, QStringLiteral("owm-key"));
    EXPECT_EQ(back.AccuWeatherApiKey, QStringLiteral("accu-key"));

    // A plain value written by an older program is still read.
    WriteFile("object TPlayerIni\n  EmailPassword = 'plain-old'\nend\n");
    // Without the {KVPROT1} prefix the stored text is taken as the password itself.
    TPlayerIni old;
    old.Read();
    EXPECT_EQ(old.EmailPassword, QStringLiteral("plain-old"));
}

TEST_F(PlayerIniTest, DamagedOrEmptyFilesFallBackToTheBackupOrTheDefaults)
{
    const QString bak = File() + QStringLiteral(".bak");
    // The three sources can be told apart by NetBuffer: 7000 is the backup, 9000 the damaged file
    // and 5000 the built-in default.
    const QByteArray good = Crlf("object TPlayerIni\n  NetBuffer = 7000\nend\n");
    ASSERT_TRUE(WriteFileBytes(bak, good));

    // Empty: restored from the backup before reading.
    ASSERT_TRUE(WriteFileBytes(File(), QByteArray()));
    {
        TPlayerIni p;
        p.Read();
        EXPECT_EQ(p.NetBuffer, 7000);
        // Reading has a side effect here: the empty player.ini on disk is replaced by the backup's
        // bytes.
        EXPECT_EQ(ReadFileBytes(File()), good);
    }

    // Damaged: the backup's values are used, the damaged file stays for the
    // user and the log says what happened.
    const QByteArray damaged = Crlf("object TPlayerIni\n  NetBuffer = 9000\n  PreloadTime = 'x\n");
    // The string is never closed and the final end is missing. NetBuffer = 9000 stands before the
    // damage and is well formed, yet it must not be taken over: a file that fails to parse
    // contributes nothing.
    ASSERT_TRUE(WriteFileBytes(File(), damaged));
    // Cleared before each step, so that LogHas cannot find a line left by the step before.
    log.Clear();
    {
        TPlayerIni p;
        p.Read();
        EXPECT_EQ(p.NetBuffer, 7000);
        // The backup has no PreloadTime, so this is the default and not a piece of the damaged
        // file.
        EXPECT_EQ(p.PreloadTime, 5000);
        EXPECT_TRUE(LogHas(QStringLiteral("player.ini could not be read")));
        EXPECT_TRUE(LogHas(QStringLiteral("backup copy was read")));
        EXPECT_EQ(ReadFileBytes(File()), damaged);
    }

    // Damaged without a usable backup: every default, with a log line.
    ASSERT_TRUE(WriteFileBytes(bak, "garbage"));
    log.Clear();
    {
        TPlayerIni p;
        p.Read();
        EXPECT_EQ(p.NetBuffer, 5000);
        EXPECT_TRUE(LogHas(QStringLiteral("default settings are used")));
    }
    EXPECT_TRUE(boxes.isEmpty());

    // Unknown keys and wrong values are skipped one by one and logged.
    WriteFile("object TPlayerIni\n  NoSuchKey = 1\n  NetBuffer = 'text'\n  PreloadTime = 6000\nend\n");
    log.Clear();
    TPlayerIni p;
    p.Read();
    EXPECT_EQ(p.NetBuffer, 5000);
    EXPECT_EQ(p.PreloadTime, 6000);
    EXPECT_TRUE(LogHas(QStringLiteral("key NoSuchKey skipped")));
    EXPECT_TRUE(LogHas(QStringLiteral("key NetBuffer skipped")));
}

TEST_F(PlayerIniTest, AFailedSaveIsShownUnlessSilentAndKeepsTheBackup)
{
    TPlayerIni p;
    p.Save(true);
    const QByteArray firstBackup = ReadFileBytes(File() + QStringLiteral(".bak"));
    ASSERT_FALSE(firstBackup.isEmpty());
    // The shared folder turns into a path below a plain file.
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("blocker"), "x"));
    // A plain file cannot contain other files, so the save fails whatever rights the account
    // running the tests has.
    SharedDataFolder = shared + QStringLiteral("blocker/");
    p.NetBuffer = 1;
    p.Save(true);
    // A silent save still records its error in FLastSaveError; silence only suppresses the box, so
    // such a caller has to look at the field.
    EXPECT_TRUE(p.FLastSaveError.startsWith(QStringLiteral("Error saving file (player.ini): ")));
    EXPECT_TRUE(boxes.isEmpty());
    p.Save(false);
    // Exactly one box, from the second call, since the silent save before it must not have added
    // one.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().startsWith(QStringLiteral("Error|Error saving file (player.ini): ")));
    EXPECT_TRUE(boxes.first().endsWith(QStringLiteral(".|16")));
    // File() still points into the original folder, so this compares the backup of the first save,
    // which the two failed saves must leave alone.
    EXPECT_EQ(ReadFileBytes(File() + QStringLiteral(".bak")), firstBackup);
}
