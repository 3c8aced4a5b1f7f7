// Tag library figures: tags read per second from a folder of 1,000 generated
// files (six formats), through the library in the program and through its
// helper program, and the helper's resident memory after 10,000 requests.
// Reads as a user's track list does: one tagger per file, no picture.
// Prints its figures; asserts nothing.
#include "tags/library/external_tag_lib.h"
#include "tags/library/tagger.h"

#include "tests/support/audio_fixtures.h"
#include "tests/support/build_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvoro;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 1000;
constexpr int kPasses = 3;
constexpr int kHelperRequests = 10000;

// Takes the resident size from the process's status file; -1 when the process is gone or has no
// such line.
long RssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS:     5120 kB", stol skips the blanks after the colon and stops at the unit,
        // giving 5120.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Reads every file once per pass; the best pass's rate in files per second.
double ReadRate(const QStringList& files, int& failures)
{
    double best = 0;
    // Counts over all passes, not per pass: a file that fails each time adds kPasses, so the count
    // can exceed the number of files.
    failures = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto t0 = Clock::now();
        for (const QString& f : files) {
            // A new tagger per file keeps its construction and destruction inside the measured
            // time.
            TTagLibTagger tagger;
            failures += tagger.ReadFromFile(f) ? 0 : 1;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The fastest pass is kept, so a slow first pass with cold file caches does not lower the
        // figure: 1000 files in 0.5 s count as 2000 per second.
        best = std::max(best, files.size() / s);
    }
    return best;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    QStringList tones;
    for (const test::AudioFormat& f : test::kTagFormats) {
        QString error;
        const QString tone = test::MakeToneFile(dir.path(), f, &error);
        if (tone.isEmpty()) {
            std::fprintf(stderr, "tags_bench: cannot make a %s file: %s\n", f.extension, qPrintable(error));
            return 1;
        }
        tones.append(tone);
    }

    // Set before the files are made, since the taggers that write them below need a loader as
    // well.
    ReplaceTagLoader(std::make_unique<TTagLibLoader>(test::ProgramDir() + QStringLiteral("/libpelomar_taglib.so")));
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        // Formats take turns, so each pass reads a mix of them. The suffix is kept from the tone,
        // so that name and content agree.
        const QString& tone = tones[i % tones.size()];
        const QString file = dir.filePath(QStringLiteral("track%1.%2").arg(i).arg(QFileInfo(tone).suffix()));
        QFile::copy(tone, file);
        TTagLibTagger tagger;
        tagger.SetTitle(QStringLiteral("Title %1").arg(i));
        // The different moduli vary the combinations: file 50 gets Artist 13, Album 6 and the year
        // 2010.
        tagger.SetArtist(QStringLiteral("Artist %1").arg(i % 37));
        tagger.SetAlbum(QStringLiteral("Album %1").arg(i % 11));
        tagger.SetYear(QString::number(1960 + i % 60));
        tagger.SaveToFile(file);
        files.append(file);
    }

    int failures = 0;
    const double inProcess = ReadRate(files, failures);
    std::printf("tags read in the program:        %8.0f files/s (%d of %d failed)\n", inProcess, failures, kFiles);

    // ReplaceTagLoader takes ownership; the plain pointer is kept to ask for the helper's pid, and
    // is used only while this loader is installed.
    auto* external = new TTagLibExternal(test::ProgramDir() + QStringLiteral("/pelomar_helper"));
    ReplaceTagLoader(std::unique_ptr<TTagLibLoaderBase>(external));
    const double viaHelper = ReadRate(files, failures);
    std::printf("tags read through the helper:    %8.0f files/s (%d of %d failed)\n", viaHelper, failures, kFiles);

    const pid_t helper = external->HelperPid();
    // Read after the timed passes, so the first figure already covers kPasses * kFiles reads.
    const long rssStart = RssKiB(helper);
    // Continues the count from those 3000 reads: 7000 more bring the helper to 10,000.
    for (int i = kPasses * kFiles; i < kHelperRequests; ++i) {
        TTagLibTagger tagger;
        tagger.ReadFromFile(files[i % kFiles]);
    }
    std::printf("helper resident memory:          %8ld KiB after %d requests (%ld KiB after %d)\n", RssKiB(helper),
                kHelperRequests, rssStart, kPasses * kFiles);
    ReplaceTagLoader(nullptr);
    return 0;
}
