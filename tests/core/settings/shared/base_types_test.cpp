// The shared base types: the audio exception, the track entry, broadcast
// outputs and their status, the repeat protection and the small records.
#include "core/settings/shared/audio_exception.h"
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/playlist_entry.h"
#include "core/settings/shared/settings_base.h"

#include <QThread>

#include <gtest/gtest.h>

#include <set>

using namespace kelvoro;

TEST(AudioException, CodeOnlyAndMessageOnlyForms)
{
    // Without caller text the message is built from the code, so 5 gives "AudioException Code 5".
    const EAudioException coded(5);
    EXPECT_EQ(coded.ErrCode(), 5);
    EXPECT_EQ(coded.Message(), QStringLiteral("AudioException Code 5"));

    // The text mentions code=5, yet ErrCode() stays 0: a number inside the message is never parsed
    // back into the code.
    const EAudioException plain(QStringLiteral("[3] Init failed (code=5)."));
    EXPECT_EQ(plain.ErrCode(), 0);
    EXPECT_EQ(plain.Message(), QStringLiteral("[3] Init failed (code=5)."));
}

TEST(AudioException, CallerTextIsNeverAFormatString)
{
    struct Case {
        const char* message;
        int code;
        const char* expected;
    };
    // The one code fills each integer placeholder in the text. With 26, "%3d" pads to " 26",
    // "%.4d" gives "0026", "%x" and "%X" give "1a" and "1A", and "%-4d" leaves two blanks before
    // the bar. "%%" shrinks to a single percent sign. A width too large for an int, as in the last
    // row, leaves that placeholder untouched.
    const Case cases[] = {
        {"Stream already uses a mixer.", 0, "Stream already uses a mixer."},
        {"Error %d while opening", 41, "Error 41 while opening"},
        {"[%3d] %.4d %u %x %X %-4d|", 26, "[ 26] 0026 26 1a 1A 26  |"},
        {"%d", -7, "-7"},
        {"100%% sure, code %d", 8, "100% sure, code 8"},
        // Anything that is not an integer placeholder stays as written.
        {"%s %n %p %f and a lone % sign", 3, "%s %n %p %f and a lone % sign"},
        {"trailing %", 3, "trailing %"},
        {"%-", 3, "%-"},
        {"%99999999999d", 1, "%99999999999d"},
    };
    for (const Case& c : cases) {
        const EAudioException e(c.code, QString::fromUtf8(c.message));
        EXPECT_EQ(e.Message(), QString::fromUtf8(c.expected)) << c.message;
        EXPECT_EQ(e.ErrCode(), c.code);
    }
}

TEST(PlaylistEntry, EmptyEntryAndReset)
{
    TPlaylistEntry e;
    EXPECT_EQ(e.Duration, 0);
    // Positions use -1 for "not set" because 0 is a valid position at the very start of the track.
    // Duration and FileSize use 0 instead.
    for (int v : {e.Intro, e.Outro, e.CueIn, e.CueOut, e.FadeIn, e.FadeOut, e.MixPoint, e.HookIn, e.HookOut,
                  e.VoiceIns, e.MixStart})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(e.TrackId, -1);
    EXPECT_EQ(e.FileSize, 0);
    EXPECT_FALSE(e.DisableSong);

    e.Title = QStringLiteral("Song");
    e.PMField[4] = QStringLiteral("x");
    e.CueIn = 100;
    e.TrackId = 9;
    // The assignment works because IsNext() returns a reference. Writing through it overwrites
    // Listeners, so an entry cannot hold both values at once.
    e.IsNext() = 1;
    EXPECT_EQ(e.Listeners, 1);  // one place, two names
    e.Reset();
    EXPECT_TRUE(e.Title.isEmpty());
    EXPECT_TRUE(e.PMField[4].isEmpty());
    EXPECT_EQ(e.CueIn, -1);
    EXPECT_EQ(e.TrackId, -1);
    EXPECT_EQ(e.IsNext(), 0);
    EXPECT_EQ(EmptyPlaylistEntry.TrackId, -1);
}

TEST(PlaylistEntry, RealDurationAndIntro)
{
    struct Case {
        int duration, cueIn, cueOut, intro;
        int realDuration, realIntro;
    };
    // An unset cue in counts as 0 and an unset cue out as Duration. Row two gives 150000 - 1000 =
    // 149000 for the length and 5000 - 1000 = 4000 for the intro. A negative length, such as 5000
    // - 8000 or 100 - 500, is raised to 0. An intro before the cue in becomes -1, while one
    // exactly on it is still an intro, of length 0.
    const Case cases[] = {
        {200000, 1000, -1, -1, 199000, -1},
        {200000, 1000, 150000, 5000, 149000, 4000},
        {200000, -1, 150000, 5000, 150000, 5000},
        {200000, 0, -1, 0, 200000, 0},
        {200000, 8000, 5000, 5000, 0, -1},  // cue out before cue in; intro before cue in
        {100, 500, -1, 500, 0, 0},
    };
    for (const Case& c : cases) {
        TPlaylistEntry e;
        e.Duration = c.duration;
        e.CueIn = c.cueIn;
        e.CueOut = c.cueOut;
        e.Intro = c.intro;
        EXPECT_EQ(e.RealDuration(), c.realDuration) << c.duration << ' ' << c.cueIn << ' ' << c.cueOut;
        EXPECT_EQ(e.RealIntro(), c.realIntro) << c.intro << ' ' << c.cueIn;
    }
}

TEST(SmallRecords, InitSetsWhatItNames)
{
    // Init takes its time from the clock it is given, so Expires can be compared with a time the
    // test chose instead of the system time.
    TTestClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 30)));
    TVIParams vi;
    vi.Path = QStringLiteral("x");
    vi.Probability = 5;
    vi.Expiration = true;
    vi.Init(clock);
    EXPECT_TRUE(vi.Path.isEmpty());
    EXPECT_EQ(vi.Probability, 100);
    EXPECT_FALSE(vi.Expiration);
    EXPECT_EQ(vi.Expires, clock.Now());

    // This Init is only a partial reset: FN, Pos and StartAt are cleared, while Enabled and the
    // track in T survive. Code that reuses a record must reset those two itself.
    TAJParams aj;
    aj.Enabled = true;
    aj.FN = QStringLiteral("jingle.mp3");
    aj.StartAt = true;
    aj.T.Title = QStringLiteral("kept");
    aj.SetPos(1234);
    EXPECT_EQ(aj.Pos, 1234);
    aj.Init();
    EXPECT_TRUE(aj.Enabled);
    EXPECT_EQ(aj.T.Title, QStringLiteral("kept"));
    EXPECT_TRUE(aj.FN.isEmpty());
    EXPECT_EQ(aj.Pos, 0);
    EXPECT_FALSE(aj.StartAt);
}

TEST(BroadcastOutput, ServerTests)
{
    struct Case {
        const char* server;
        bool wma, hls, rtmp, statsOnly;
    };
    // The WMA test is case sensitive, since "wmahost" fails it, whereas "[RtMp]" is recognised in
    // mixed case. A server made only of white space counts as empty and means statistics only. An
    // ordinary host name answers false to all four questions.
    const Case cases[] = {
        {"WMAhost:8080", true, false, false, false},
        {"wmahost", false, false, false, false},
        {"[HLS]", false, true, false, false},
        {"[hls] ", false, false, false, false},
        {"[RtMp]", false, false, true, false},
        {" \t\r\n", false, false, false, true},
        {"", false, false, false, true},
        {"icecast.example:8000", false, false, false, false},
    };
    for (const Case& c : cases) {
        TBroadcastOutput o;
        o.sServer = QString::fromUtf8(c.server);
        EXPECT_EQ(o.IsWMA(), c.wma) << c.server;
        EXPECT_EQ(o.IsHLS(), c.hls) << c.server;
        EXPECT_EQ(o.IsRTMP(), c.rtmp) << c.server;
        EXPECT_EQ(o.StatsOnly(), c.statsOnly) << c.server;
    }
}

TEST(BroadcastOutput, DefaultsAndRunTimeState)
{
    TBroadcastOutput o;
    EXPECT_EQ(o.iBitrate, 128);
    EXPECT_EQ(o.iSampleRate, 44100);
    EXPECT_EQ(o.iChannels, 2);
    EXPECT_EQ(o.ReconnectMS, 5000);
    EXPECT_EQ(o.LastQMinute, -1);
    EXPECT_EQ(o.Q.Size(), 60);
    EXPECT_NE(o.EncNotifyObj, nullptr);
    EXPECT_TRUE(o.EncoderID.isEmpty());  // drawn only inside a collection
}

TEST(BroadcastOutput, EncoderIdsAreFourCapitalsAndUniqueInTheirCollection)
{
    // The first three letters drawn spell "AAAA" twice in a row: the second
    // output must draw again.
    int calls = 0;
    // The source returns letter indexes, 0 for A and 1 for B. Calls 0 to 3 name the first output
    // "AAAA", calls 4 to 7 spell the same again and are rejected, and calls 8 to 11 give "BBBB",
    // which makes 12 calls.
    SetEncoderIdLetterSourceForTesting([&calls] { return calls++ < 8 ? 0 : 1; });
    TBroadcastOutputs outputs;
    outputs.Add();
    outputs.Add();
    // The source must be removed before the loop below: it would now yield only "BBBB", which is
    // taken. It also holds a reference to the local counter and must not outlive this test.
    SetEncoderIdLetterSourceForTesting({});
    EXPECT_EQ(outputs[0].EncoderID, QStringLiteral("AAAA"));
    EXPECT_EQ(outputs[1].EncoderID, QStringLiteral("BBBB"));
    EXPECT_EQ(calls, 12);

    // A set drops duplicates, so its size equals Count(), here 302, only if no two ids are the
    // same.
    std::set<QString> ids;
    for (int i = 0; i < 300; ++i) {
        const QString id = outputs.Add().EncoderID;
        ASSERT_EQ(id.size(), 4);
        for (QChar c : id)
            ASSERT_TRUE(c >= QLatin1Char('A') && c <= QLatin1Char('Z')) << id.toStdString();
        ids.insert(id);
    }
    ids.insert(outputs[0].EncoderID);
    ids.insert(outputs[1].EncoderID);
    EXPECT_EQ(int(ids.size()), outputs.Count());
}

TEST(BroadcastSettings, UpdateEncoderStatus)
{
    TBroadcastSettings s;
    // The thread is never started. The status depends only on whether the pointer is set.
    QThread reader;
    struct Case {
        bool broadcast, enabled, hasReader;
        const char* server;
        const char* status;
    };
    // The checks have an order. Broadcasting switched off or a disabled output gives "off" even
    // when a reader is present. After that, a reader or an empty server gives "active", and a
    // named server without a reader is "idle".
    const Case cases[] = {
        {false, true, true, "host", "off"},   {true, false, true, "host", "off"},
        {true, true, true, "host", "active"}, {true, true, false, "", "active"},
        {true, true, false, "host", "idle"},
    };
    for (const Case& c : cases) {
        TBroadcastOutput& o = s.BOutputs.Add();
        o.bEnabled = c.enabled;
        o.sServer = QString::fromUtf8(c.server);
        o.ReaderThrd = c.hasReader ? &reader : nullptr;
    }
    // The broadcast switch belongs to the whole settings object, so each pass sets it for one row,
    // updates every output and checks only the output of that row.
    for (int i = 0; i < s.BOutputs.Count(); ++i) {
        s.bEnableBroadcast = cases[i].broadcast;
        s.UpdateEncoderStatus();
        EXPECT_EQ(s.BOutputs[i].Status, QString::fromUtf8(cases[i].status)) << i;
    }
    // The class-wide lock can be held around it by the same thread.
    TBroadcastSettings::EnterCS();
    s.UpdateEncoderStatus();
    TBroadcastSettings::LeaveCS();
}

TEST(RepeatProtection, DefaultsAndInit)
{
    const QStringList defaults{"ft", "ft.", "feat", "feat.", "vs", "vs.", "&", "and", "with", ","};
    TRepeatProtection r;
    EXPECT_EQ(r.ArtistSeparator, defaults);
    EXPECT_FALSE(r.DoNotRepeatArtist);
    EXPECT_EQ(r.DoNotRepeatTrackTitleTime, 0);

    // The four times differ, so a mix-up in the order of these many similar arguments would show
    // in the checks below.
    r.Init(true, 10, true, 20, true, 30, true, 40, true, nullptr, true);
    EXPECT_EQ(r.ArtistSeparator, defaults);  // a null list keeps them
    EXPECT_TRUE(r.DoNotRepeatAlbum);
    EXPECT_EQ(r.DoNotRepeatAlbumTime, 30);
    EXPECT_EQ(r.DoNotRepeatTrackTitleTime, 40);
    EXPECT_TRUE(r.CheckLastPlayed);

    const QStringList mine{"x", "y"};
    // A list that is passed in replaces the separators already held; it is not added to them.
    r.Init(false, 0, false, 0, false, 0, false, 0, false, &mine, false);
    EXPECT_EQ(r.ArtistSeparator, mine);
    EXPECT_FALSE(r.SeparateArtists);

    // The defaults go behind what the list already holds, in their own order, and nothing is
    // cleared first.
    QStringList appended{"z"};
    TRepeatProtection::AddDefaultArtistSeparator(appended);
    EXPECT_EQ(appended, QStringList{"z"} + defaults);
}
