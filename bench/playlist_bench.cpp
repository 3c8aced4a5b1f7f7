// Playlist figures: reading and classifying a 50,000-line M3U8, inserting a
// folder of 10,000 files into a playlist, and 10,000 edits each with an undo
// snapshot. Prints the time per run and the peak memory of the process.
// Files are on the temporary folder's file system; the track information
// loader is not run (it reads tags, which the tag manager owns).
#include "core/base/entry_tests.h"
#include "playout/playlist/m3u_playlist.h"
#include "playout/playlist/playlist.h"
#include "playout/playout_units.h"
#include "playout/util/entry_types.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace kelvoro;

namespace {

double Measure(const char* what, int rounds, const std::function<void()>& op)
{
    op();  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        op();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("%-52s %10.2f ms/run  (%d runs)\n", what, ms, rounds);
    return ms;
}

rusage Usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
}

// 50,000 lines: extended entries with relative and absolute paths, streams,
// pseudo entries and commands, as a station's day of playlists has them.
QByteArray FiftyThousandLines()
{
    QByteArray text = "\xef\xbb\xbf#EXTM3U\n";
    int lines = 1;
    for (int i = 0; lines < 50000; ++i) {
        switch (i % 8) {
        case 0:
            text += "#EXTINF:" + QByteArray::number(180 + i % 120) + ",Artist " + QByteArray::number(i) +
                    " - Title \xc3\xa9t\xc3\xa9\n";
            text += "music\\Artist " + QByteArray::number(i) + " - Title.mp3\n";
            lines += 2;
            continue;
        case 1:
            text += "/srv/music/rock/Band_" + QByteArray::number(i) + "_-_Song.flac\n";
            break;
        case 2:
            text += "http://stream.example/live" + QByteArray::number(i % 10) + " 60\n";
            break;
        case 3:
            text += "jingles/ID " + QByteArray::number(i % 40) + ".wav\n";
            break;
        case 4:
            text += "tts=It is %h:%m\n";
            break;
        case 5:
            text += "Pause #" + QByteArray::number(i % 30) + "\n";
            break;
        case 6:
            text += i % 2 ? "news.comment\n" : "setvol 80\n";
            break;
        default:
            text += "\\ads\\spot " + QByteArray::number(i) + ".mp3\n";
            break;
        }
        ++lines;
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitPlayoutUnits();
    QTemporaryDir dir;

    const QString m3u8 = dir.filePath(QStringLiteral("day.m3u8"));
    {
        QFile f(m3u8);
        if (!f.open(QIODevice::WriteOnly) || f.write(FiftyThousandLines()) < 0)
            return 1;
    }
    std::printf("50,000-line M3U8: %lld bytes\n", QFileInfo(m3u8).size());
    int special = 0;
    int commands = 0;
    std::size_t entries = 0;
    const double readMs = Measure("read and classify a 50,000-line M3U8", 20, [&] {
        TPlaylistEntryArr e;
        ReadM3U(m3u8, e, false);
        special = 0;
        commands = 0;
        for (const TPlaylistEntry& entry : e) {
            special += IsSpecialEntry(entry.Filename) ? 1 : 0;
            commands += GetCommandType(entry.Filename) > 0 ? 1 : 0;
            IsKnownExtension(QFileInfo(entry.Filename).suffix().prepend(QLatin1Char('.')));
        }
        entries = e.size();
    });
    std::printf("  %zu entries (%d special, %d commands), %.2f us per line\n", entries, special, commands,
                readMs * 1000 / 50000);

    const QString folder = dir.filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);
    for (int i = 0; i < 10000; ++i) {
        QFile f(folder + QStringLiteral("/Artist %1 - Title %1.mp3").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
    }
    int inserted = 0;
    Measure("expand a folder of 10,000 files into a playlist", 10, [&] {
        TPlaylist list;
        TPlaylistAddParams p;
        p.IsFolder = true;
        inserted = list.InsertTracks(folder, p);
    });
    std::printf("  %d items per expansion\n", inserted);

    TPlaylist list;
    for (int i = 0; i < 300; ++i)
        list.AddTrack(QStringLiteral("/srv/music/Artist %1 - Title.mp3").arg(i), TPlaylistAddParams());
    const double editMs = Measure("10,000 undoable edits of a 300-item playlist", 3, [&] {
        for (int i = 0; i < 10000; ++i) {
            list.AddUndo();
            switch (i % 4) {
            case 0:
                list.Move(i % 300, (i * 7) % 300);
                break;
            case 1:
                list.Exchange(i % 300, (i * 13) % 300);
                break;
            case 2:
                list.AddTrack(QStringLiteral("/srv/music/new %1.mp3").arg(i), TPlaylistAddParams());
                break;
            default:
                list.DelTrack(list.Count() - 1);
                break;
            }
        }
    });
    std::printf("  %.2f us per edit with its snapshot; %d snapshots kept\n", editMs * 1000 / 10000,
                list.UndoCount());
    // Fresh pages cost a fault each; on a virtual machine that is a large
    // share of the figures above (an entry takes close to 1 KiB).
    std::printf("peak memory of the process: %ld KiB; page faults: %ld\n", Usage().ru_maxrss, Usage().ru_minflt);
    FreePlayoutUnits();
    return 0;
}
