#pragma once
// RecordingProgramTest: the real program (kelvoro_program_fixture.h)
// recording MP3 through lame, with what its fault tests measure: every file
// of the archive index decoded, the audio missing between one file and the
// next, the seconds the log says are missing, and ways to close the program
// and find its encoder.
#include "recorder/archive/archive_index.h"
#include "tests/ui/app/kelvoro_program_fixture.h"

#include <QXmlStreamReader>

#include <vector>

namespace kelvoro::test {

// One file of the archive index, decoded.
struct Piece {
    QString file;
    int length = 0; // Len in the index
    double start = 0; // seconds since the epoch
    double seconds = 0; // decoded length
};

class RecordingProgramTest : public KelvoroProgramFixture {
protected:
    // A program folder as the fixture makes it, recording MP3 through lame,
    // which writes its frames as it goes (so a killed encoder loses little
    // of what it was given, and a gap measures the fault, not a buffer).
    QString MakeProgram(bool watchdog = false, const QString& name = QStringLiteral("prog"))
    {
        const QString prog = MakeProgramFolder(name, watchdog);
        InitProgramFolder(prog);
        InitRecorderSettings();
        Settings->curencprs = QStringLiteral("lame -r -s %SR -b 128 -m s - ::s");
        Settings->curencext = QStringLiteral("mp3");
        Settings->Save(true);
        FreeRecorderSettings();
        return prog;
    }
    // The archive index of prog (read from its file), each file decoded.
    static std::vector<Piece> Pieces(const QString& prog)
    {
        std::vector<Piece> pieces;
        QFile f(prog + QStringLiteral("/Log/KelvoroArchive.xml"));
        if (!f.open(QIODevice::ReadOnly))
            return pieces;
        QXmlStreamReader xml(&f);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Item"))
                continue;
            Piece p;
            p.file = xml.attributes().value(QLatin1String("FN")).toString();
            p.length = xml.attributes().value(QLatin1String("Len")).toInt();
            const double days = xml.attributes().value(QLatin1String("DateTime")).toDouble();
            p.start = double(DaysToDateTime(days).toMSecsSinceEpoch()) / 1000.0;
            p.seconds = double(test::DecodeWithFfmpeg(p.file, 2, 48000).size()) / (2.0 * 48000.0);
            pieces.push_back(p);
        }
        return pieces;
    }
    // Every file holds more than minSeconds, and its entry's length is what
    // it holds.
    static void ExpectWhole(const std::vector<Piece>& pieces, double minSeconds)
    {
        for (const Piece& p : pieces) {
            EXPECT_GT(p.seconds, minSeconds) << S(Describe(pieces));
            EXPECT_NEAR(p.length, p.seconds, 1.0) << S(Describe(pieces));
        }
    }
    // The audio missing between each file and the next.
    static std::vector<double> Gaps(const std::vector<Piece>& pieces)
    {
        std::vector<double> gaps;
        for (size_t i = 1; i < pieces.size(); ++i)
            gaps.push_back(pieces[i].start - (pieces[i - 1].start + pieces[i - 1].seconds));
        return gaps;
    }
    static QString Describe(const std::vector<Piece>& pieces)
    {
        QString out;
        for (const Piece& p : pieces)
            out += QStringLiteral("%1 len=%2 start=%3 decoded=%4\n")
                       .arg(p.file)
                       .arg(p.length)
                       .arg(p.start, 0, 'f', 3)
                       .arg(p.seconds, 0, 'f', 3);
        return out;
    }
    // The seconds the log lines holding start name ("…; <n> s are missing."
    // or "…; no file was recorded for <n> s."), in the log's order.
    static std::vector<double> MissingSecondsLogged(const QString& prog, const QString& start)
    {
        static const QRegularExpression number(
            QStringLiteral("; (?:no file was recorded for )?([0-9.]+) s(?: are missing)?\\.$"));
        std::vector<double> out;
        for (const QString& l : LogFile(prog)) {
            if (!l.contains(start))
                continue;
            const QRegularExpressionMatch m = number.match(l);
            if (m.hasMatch())
                out.push_back(m.captured(1).toDouble());
        }
        return out;
    }
    static bool HiddenNamesLeft(const QString& prog)
    {
        return !QDir(prog + QStringLiteral("/rec"))
                    .entryList({QStringLiteral(".*.keep")}, QDir::Files | QDir::Hidden)
                    .isEmpty();
    }
    // Ends the running Kelvoro of prog with SIGTERM and waits for its end.
    static void Close(const QString& prog)
    {
        const QString exe = QFileInfo(prog + QStringLiteral("/Kelvoro")).canonicalFilePath();
        for (pid_t pid : ProcessesOf(exe)) {
            os::ForeignProcess p;
            if (p.Open(pid, S(exe)) == 0 && p.Signal(SIGTERM) == 0) {
                EXPECT_EQ(p.WaitExit(30000), 0);
            }
        }
    }
    // At least count recordings, the newest holding at least bytes (about a
    // second of audio for 16 KiB of MP3): a loaded machine, the sanitizer
    // tree above all, takes longer than a fixed wait to get there.
    static bool NewestHolds(const QString& prog, int count, qint64 bytes)
    {
        const QFileInfoList files = RecordedFiles(prog);
        return files.size() >= count && files.back().size() >= bytes;
    }
    // The MP3 files in prog's save folder, by name.
    static QFileInfoList RecordedFiles(const QString& prog)
    {
        return QDir(prog + QStringLiteral("/rec")).entryInfoList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    }
    // Children of pid running the named program.
    static std::vector<pid_t> ChildrenNamed(pid_t parent, const QString& name)
    {
        std::vector<pid_t> out;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const pid_t pid = entry.toInt(&ok);
            if (!ok)
                continue;
            const QByteArray stat = test::ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
            const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> f = stat.mid(close + 2).split(' ');
            if (stat.mid(open + 1, close - open - 1) == name.toUtf8() && f.size() > 1 && f[1].toInt() == parent)
                out.push_back(pid);
        }
        return out;
    }
};

} // namespace kelvoro::test
