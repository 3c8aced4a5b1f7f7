#pragma once
// Helpers of the controller tests: a tag reader that answers from a table,
// a controller on a decode mixer that the test pulls block by block while a
// test clock follows the audio, its playlist, and the record of what
// started when.
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/shared_settings.h"
#include "core/threads/clock.h"
#include "platform/audio/audio.h"
#include "playout/controller/playback.h"
#include "playout/engine/engine_bass.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/playlist/track_info_loader.h"
#include "playout/util/track_info_reader.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/engine/engine_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kelvoro::playbacktest {

// Track information by file name; other names read nothing.
class TTableReader : public TTrackInfoReader {
public:
    TTagEditResult ReadTrackInfo(QString FN, TPlaylistEntry& Entry, std::uint8_t, QIODevice*) override
    {
        std::lock_guard lock(FLock);
        auto it = Entries.find(FN);
        Entry = it != Entries.end() ? it->second : TPlaylistEntry();
        Entry.Filename = FN;
        return it != Entries.end() ? TTagEditResult(trTag | trAdd | trLength) : TTagEditResult(0);
    }
    TTagEditResult SaveTrackInfo(QString FN, const TPlaylistEntry& Entry, std::uint8_t) override
    {
        std::lock_guard lock(FLock);
        Saved.emplace_back(FN, Entry);
        Entries[FN] = Entry;
        return trAdd;
    }
    std::mutex FLock;
    std::map<QString, TPlaylistEntry> Entries;
    std::vector<std::pair<QString, TPlaylistEntry>> Saved;
};

// One thing the controller did, at the output frame it happened.
struct TMark {
    std::string What; // "start", "end", "report", "stop", "skip"
    QString Name; // the item's FN, or the report text
    int64_t Frame = 0;
    int Mix = 0, FadeOutDuration = 0, CueOut = 0, Len = 0;
};

class TPlayoutRig {
public:
    static constexpr int kRate = 8000;
    static constexpr int kBlock = kRate / 100; // 10 ms

    explicit TPlayoutRig(const QDateTime& start = QDateTime(QDate(2026, 1, 5), QTime(11, 40)))
        : Clock(start)
    {
        kelvoro::test::EnsureNoSoundDevice();
        InitEngineUnit();
        Mixer = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
        FileTypes.Add();
        TPlFileType& d = FileTypes.Add();
        d.Name = QStringLiteral("Default");
        d.IsMix = true;
        d.Mix = 5;
        d.IsFadeOut = true;
        d.FadeOut = 2;
        Settings.CrossfadeCurve = csLine;
        Settings.SmoothSeek = false;
        OldIni = PlayerIni;
        PlayerIni = &Ini;
        Ini.VoiceTracksFolder = Dir.filePath(QStringLiteral("vt"));
        QDir().mkpath(Ini.VoiceTracksFolder);
        SetTrackInfoServices(TTrackInfoServices {&Reader, nullptr});
        Make();
        Playlist = std::make_unique<TPlaylist>(Clock);
        Playlist->SetPlayback(Pb.get());
    }
    ~TPlayoutRig()
    {
        Playlist.reset();
        Other.reset();
        Pb.reset();
        enginetest::DrainEngineMessages();
        QCoreApplication::processEvents();
        SetTrackInfoServices(TTrackInfoServices {});
        PlayerIni = OldIni;
        audio::StreamFree(Mixer);
    }

    void Make()
    {
        Pb = std::make_unique<TPlayback>(
            Mixer, nullptr, [this] { return Clock.Now(); }, Clock, TPlayback::TTimerDrive::Manual);
        Pb->SetPlayerSettings(&Settings);
        Pb->SetProfileSettings(&Profile);
        Pb->SetFileTypes(&FileTypes);
        Pb->OnBeforePlay = [this](TPlayback* p, bool skipped) {
            TPlaylistItem* t = p->CurrentTrack();
            Marks.push_back({skipped ? "skip" : "start", t ? t->FN : QString(), Frames});
        };
        Pb->OnPlayerCreated = [this](TPlayback*, TPlaybackEngine* e) { Started.push_back(e); };
        Pb->OnTrackEnd = [this](TPlaybackEngine* e) {
            if (!e)
                return;
            // The marks as they stood when the item ended (the next item
            // can move them after the start).
            TMark m {"end", e->Item() ? e->Item()->FN : e->FN(), Frames};
            m.Mix = e->GetTimeMark(tmMix);
            m.FadeOutDuration = e->GetTimeMark(tmFadeOutDuration);
            m.CueOut = e->GetTimeMark(tmCueOut);
            m.Len = e->GetTimeMark(tmLen);
            Marks.push_back(m);
        };
        Pb->OnReportEvent = [this](const QString& text, int type) {
            Marks.push_back({"report", text, Frames});
            Reports.push_back({type, text});
        };
        Pb->OnStop = [this](TPlayback*, bool brk) { Marks.push_back({brk ? "break" : "stop", QString(), Frames}); };
    }

    // A constant level ms long, written once per name.
    QString File(const QString& name, int ms, float level = 0.25f, const QString& folder = QString())
    {
        const QString path = (folder.isEmpty() ? Dir.path() : folder) + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path)) {
            EXPECT_TRUE(kelvoro::test::WriteWavFloat(path, kRate, 2, enginetest::Level(kRate, 2, ms, level)));
        }
        TPlaylistEntry e;
        e.Duration = ms;
        e.Title = name;
        Reader.Entries[path] = e;
        return path;
    }

    // An item with its information already known (as the loader leaves it).
    TPlaylistItem* Add(TPlaylist& pl, const QString& fn)
    {
        auto item = std::make_unique<TPlaylistItem>();
        item->FN = fn;
        {
            std::lock_guard lock(Reader.FLock);
            auto it = Reader.Entries.find(fn);
            if (it != Reader.Entries.end())
                item->T = it->second;
        }
        item->T.Filename = fn;
        item->InfoLoaded = true;
        TPlaylistItem* raw = item.get();
        pl.AddItem(std::move(item));
        return raw;
    }

    // Adds count items of the same file to the rig's playlist; returns it.
    TPlaylist& AddCopies(const QString& fn, int count)
    {
        for (int i = 0; i < count; ++i)
            Add(*Playlist, fn);
        return *Playlist;
    }

    // Makes the item at index of the rig's playlist the controller's
    // current track.
    void Select(int index)
    {
        Pb->SetCurrentPlaylist(Playlist.get());
        Playlist->SetCurrentTrack(Playlist->GetPlaylistItem(index));
    }
    // ... and starts it as the user would.
    void StartAt(int index)
    {
        Select(index);
        Pb->Play(-1, true);
    }

    // Pulls ms of output in 10 ms blocks; after each block the clock moves
    // on and the engines' messages, the controller's posted messages and
    // its due timers run.
    void Run(int64_t ms, std::vector<float>* out = nullptr)
    {
        std::vector<float> block(static_cast<size_t>(kBlock) * 2);
        for (int64_t i = 0; i < ms / 10; ++i) {
            audio::ChannelGetData(Mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            if (out)
                out->insert(out->end(), block.begin(), block.end());
            Frames += kBlock;
            Clock.Advance(10);
            Step();
        }
    }
    void Step()
    {
        enginetest::DrainEngineMessages();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (Pb)
            Pb->RunDueTimers();
    }

    std::vector<const TMark*> Find(const std::string& what) const
    {
        std::vector<const TMark*> r;
        for (const auto& m : Marks)
            if (m.What == what)
                r.push_back(&m);
        return r;
    }
    double Ms(int64_t frames) const { return frames * 1000.0 / kRate; }

    QTemporaryDir Dir;
    TTestClock Clock;
    audio::Handle Mixer = 0;
    TFileTypesArray FileTypes;
    TPlayerSettings Settings;
    TProfileSettings Profile;
    TPlayerIni Ini;
    TPlayerIni* OldIni = nullptr;
    TTableReader Reader;
    std::unique_ptr<TPlaylist> Playlist;
    std::unique_ptr<TPlaylist> Other;
    std::unique_ptr<TPlayback> Pb;
    std::vector<TMark> Marks;
    std::vector<std::pair<int, QString>> Reports;
    std::vector<TPlaybackEngine*> Started;
    int64_t Frames = 0;
};

} // namespace kelvoro::playbacktest
