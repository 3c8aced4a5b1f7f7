/*
 * Turns an encoder command line into a description of its format, bit rate and channels, and helps
 * prepare and start such a command. The parser picks a branch by the program name at the start,
 * and each branch reads its options with two small text searches that fall back to a default. The
 * values are then forced into range before the display name is built from them. The other
 * functions keep no state: they write a sample rate as text, look up the encoder program and word
 * the message for a failed lookup.
 */
#include "recorder/encoding/encoder_command.h"

#include "core/base/paths.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/command_line.h"

namespace kelvoro {

namespace {

// The three characters after the first occurrence of `option`, trimmed, as a
// number; `def` when the option is absent or they are not a number. *found
// tells which.
int NumberAfter(const QString& cmd, const QString& option, int def, bool* found, bool dropK = false)
{
    *found = false;
    const int pos = int(cmd.indexOf(option));
    if (pos < 0)
        return def;
    // Three characters hold bit rates up to 999, and a shorter number brings its following space
    // along, which the trim removes: "-b 64 -m s" gives "64 " and then 64.
    QString s = cmd.mid(pos + option.size(), 3).trimmed();
    if (dropK && s.endsWith(QLatin1Char('k')))
        s.chop(1);
    bool ok = false;
    const int v = s.toInt(&ok);
    *found = ok;
    return ok ? v : def;
}

// Gives a null character when the option is absent or ends the command; it equals no letter or
// digit, so the caller's comparison falls to its other branch.
QChar CharAfter(const QString& cmd, const QString& option)
{
    const int pos = int(cmd.indexOf(option));
    if (pos < 0 || pos + option.size() >= cmd.size())
        return QChar();
    return cmd.at(pos + option.size());
}

} // namespace

TCodecParams ParseEncoderCommand(const QString& Command)
{
    // Options are matched in lower case too, so the search texts below must be written in lower
    // case.
    const QString cmd = Command.toLower();
    TCodecParams r;
    // Neither -1 nor 0 channels is a valid result; both mark an unrecognised program until the
    // range checks below replace them.
    r.FormatIdx = -1;
    r.Channels = 0;
    if (cmd.startsWith(QLatin1String("lame"))) {
        r.FormatIdx = 0;
        r.Extension = QStringLiteral("mp3");
        r.Bitrate = NumberAfter(cmd, QStringLiteral("-b "), 0, &r.BitrateWritten);
        r.Channels = CharAfter(cmd, QStringLiteral("-m ")) == QLatin1Char('s') ? 2 : 1;
    } else if (cmd.startsWith(QLatin1String("oggenc"))) {  // oggenc, oggenc2, oggenc2.exe
        r.FormatIdx = 1;
        r.Extension = QStringLiteral("ogg");
        r.Bitrate = NumberAfter(cmd, QStringLiteral("-b "), 60, &r.BitrateWritten);
        r.Channels = cmd.contains(QLatin1String("--downmix")) ? 1 : 2;
    } else if (cmd.startsWith(QLatin1String("ffmpeg"))) {  // ffmpeg, ffmpeg.exe
        r.FormatIdx = 2;
        r.Extension = QStringLiteral("aac");
        // "64k" fills the three characters, so its k is dropped to leave 64; for "128k" the k is
        // already cut off. The leading space makes the option match only as a word of its own.
        r.Bitrate = NumberAfter(cmd, QStringLiteral(" -b:a "), 64, &r.BitrateWritten, true);
        r.Channels = CharAfter(cmd, QStringLiteral(" -ac ")) == QLatin1Char('1') ? 1 : 2;
    } else if (cmd.startsWith(QLatin1String("flac"))) {
        r.FormatIdx = 3;
        r.Extension = QStringLiteral("flac");
        // A nominal figure, as no rate is read from the command; BitrateWritten stays false and
        // the display name leaves it out.
        r.Bitrate = 64;
        r.Channels = cmd.contains(QLatin1String("--channels=1")) ? 1 : 2;
    } else if (cmd.startsWith(QLatin1String("opusenc"))) {
        r.FormatIdx = 4;
        r.Extension = QStringLiteral("opus");
        r.Bitrate = NumberAfter(cmd, QStringLiteral("--bitrate "), 0, &r.BitrateWritten);
        // opusenc takes "--raw-chan 1" as well as "--raw-chan=1"; the lines
        // the settings dialog builds feed two channels and ask for a mono
        // file with "--downmix-mono".
        r.Channels = cmd.contains(QLatin1String("--raw-chan=1")) || cmd.contains(QLatin1String("--raw-chan 1 ")) ||
                             cmd.endsWith(QLatin1String("--raw-chan 1")) ||
                             cmd.contains(QLatin1String("--downmix-mono"))
                         ? 1
                         : 2;
    }
    if (r.Channels < 1 || r.Channels > 2)
        r.Channels = 1;
    // Keeps the index inside kFormatNames. An unknown program ends up as "MP3 0 kbps Mono", so
    // only its empty Extension tells it from a real MP3 encoder.
    if (r.FormatIdx < 0 || r.FormatIdx > 4)
        r.FormatIdx = 0;
    static const char* const kFormatNames[] = {"MP3", "OGG", "AAC+", "FLAC", "OPUS"};
    const QString format = QLatin1String(kFormatNames[r.FormatIdx]);
    const QString channels = r.Channels == 2 ? QStringLiteral("Stereo") : QStringLiteral("Mono");
    if (r.FormatIdx == 3)
        r.FriendlyName = QStringLiteral("%1 %2").arg(format, channels);
    else
        r.FriendlyName = QStringLiteral("%1 %2 kbps %3").arg(format).arg(r.Bitrate).arg(channels);
    return r;
}

QString SampleRateKhzText(int hz)
{
    if (hz % 100 == 0)
        return QString::number(hz / 1000.0, 'f', 1);
    // Three decimals are exact for a whole number of hertz: 22050 gives "22.050", then "22.05".
    // The trimming can't reach the decimal point, because a rate that isn't a multiple of 100 has
    // a nonzero digit in the last two places.
    QString text = QString::number(hz / 1000.0, 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

QString FindEncoderProgram(const QString& program, const QString& pluginsFolder)
{
    // Without a name the joined path would point at the folder itself instead of a program.
    if (program.isEmpty())
        return {};
    return QString::fromStdString(audio::ResolveEncoderProgram(JoinPath(pluginsFolder, program).toStdString()));
}

QString EncoderProgramMissingText(const QString& program, const QString& pluginsFolder)
{
    const QByteArray path = qgetenv("PATH");
    // The three texts go in through one arg call, so a percent sign followed by a digit in a path
    // isn't taken for a placeholder.
    return QStringLiteral("The encoder program \"%1\" was not found in %2 or on the PATH (%3).")
        .arg(program, WithoutTrailingSeparator(NormalizeSeparators(pluginsFolder)),
             path.isEmpty() ? QStringLiteral("/usr/local/bin:/usr/bin:/bin") : QString::fromLocal8Bit(path));
}

} // namespace kelvoro
