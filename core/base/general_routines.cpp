/*
 * Collects helpers for error texts, files and folders, child processes, cue times, versions, XML
 * text and decibels. Folder listing and copying share one walk: read the sorted entries, decide
 * what each one is, then recurse into real folders but not into links to folders. Process starts
 * split a command line, convert the arguments to native bytes and spawn; the elevated start also
 * waits on a pipe to learn whether the program began. The elevation program and the cached version
 * string are shared by all threads, each guarded by its own mutex.
 */
#include "core/base/general_routines.h"

#include "platform/audio/command_line.h"
#include "platform/os/file_io.h"
#include "platform/os/process.h"

#include "core/threads/main_thread.h"
#include "core/base/paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QRegularExpression>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef KELVORO_VERSION_STRING
#error "KELVORO_VERSION_STRING must be defined by the build"
#endif


namespace kelvoro {

// Removes code units up to 0x20 from both ends, so control characters go as well as blanks, while
// a non-breaking space stays.
QString TrimControls(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    // Stopping at b keeps the length from going negative when the text holds nothing but controls.
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b).toString();
}

// ---- Audio error texts -----------------------------------------------------

namespace {

struct ErrorTextEntry {
    int code;
    const char* text;
};

// Searched from top to bottom by BassErrorText, so a code listed twice would show its first text
// only.
constexpr ErrorTextEntry kErrorTexts[] = {
    {2, "unable to open the file/invalid server address"},
    {3, "unable to find a free sound driver"},
    {5, "invalid handle"},
    {6, "unsupported sample format"},
    {10, "SSL support is not available"},
    {17, "no audio track present"},
    {19, "illegal type"},
    {20, "illegal parameter, please check settings"},
    {23, "wrong device selected, please check settings"},
    {25, "illegal sample rate"},
    {27, "the stream is not a file stream"},
    {37, "data not available"},
    {39, "a sufficient DirectX version is not installed"},
    {40, "network timeout"},
    {41, "unsupported file format"},
    {42, "unavailable speaker"},
    {44, "codec is not available/supported"},
    {46, "the device is busy"},
    {48, "unsupported protocol"},
    {49, "access is denied"},
    {900, "teaser error"},
    {901, "teaser syntax invalid"},
    {902, "too few upcoming tracks"},
    {1002, "invalid user name/password"},
    {2100, "invalid password"},
    {2101, "missing or invalid SSL certificate"},
    {3002, "hour file not found"},
    {3003, "minute file not found"},
    {4001, "unable to load video playback plugin"},
    {4002, "unable to initialize video playback"},
    {4003, "unable to initialize video media"},
    {4004, "unable to initialize video player"},
};


// Gives the bytes the system calls expect. Where constData() is taken directly from the result,
// the pointer holds only until the end of that statement.
QByteArray NativeName(const QString& path) { return QFile::encodeName(path); }

} // namespace

QString BassErrorText(int code, bool withCode)
{
    // Stays in place for codes the table lacks; with withCode, code 7 gives "No description (7)".
    QString text = QStringLiteral("No description");
    for (const auto& e : kErrorTexts) {
        if (e.code == code) {
            text = QString::fromLatin1(e.text);
            break;
        }
    }
    if (withCode)
        text += QString::asprintf(" (%d)", code);
    return text;
}

// Expects a positive errno value; RunProcess flips the sign of its spawn result before calling.
QString SysErrorMessageText(int code)
{
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* desc = strerror_r(code, buf, sizeof buf);
    return QString::asprintf("System Error.  Code: %d.", code) + QLatin1Char('\n') + QString::fromLocal8Bit(desc);
}

const QStringList& AudioExtensionList()
{
    // What the FFmpeg decoders of the audio layer read.
    static const QStringList list = {
        QStringLiteral("mp3"), QStringLiteral("mp2"), QStringLiteral("mp1"), QStringLiteral("ogg"),
        QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("wav"),
        QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("m4a"), QStringLiteral("m4b"),
        QStringLiteral("aac"), QStringLiteral("wma"), QStringLiteral("ape"), QStringLiteral("mpc"),
        QStringLiteral("wv"), QStringLiteral("ac3"), QStringLiteral("mka"), QStringLiteral("spx"),
    };
    return list;
}

const QStringList& VideoExtensionList()
{
    // Lower case and without dots, which is the form IsVideoFile looks up.
    static const QStringList list = {
        QStringLiteral("3gp"), QStringLiteral("avi"), QStringLiteral("divx"), QStringLiteral("flv"),
        QStringLiteral("mkv"), QStringLiteral("mov"), QStringLiteral("mpeg"), QStringLiteral("mpg"),
        QStringLiteral("vob"), QStringLiteral("wmv"), QStringLiteral("mp4"), QStringLiteral("m2ts"),
        QStringLiteral("m2v"), QStringLiteral("ogm"), QStringLiteral("webm"),
    };
    return list;
}

// ---- Files and folders -----------------------------------------------------

EDirCopyException::EDirCopyException(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

// Reads the source into a new buffer that the caller owns. A null source gives null; a failed seek
// or read throws, and what was read so far is discarded.
std::unique_ptr<QBuffer> CopyToMemoryStream(QIODevice* source)
{
    if (!source)
        return nullptr;
    constexpr qint64 kPiece = 1048576;
    QByteArray data;
    // A sequential device cannot seek, so it is copied from its current position instead of from
    // the beginning.
    if (!source->isSequential() && !source->seek(0))
        throw std::runtime_error("CopyToMemoryStream: cannot seek to the beginning of the stream");
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source->read(piece.data(), kPiece);
        if (n < 0)
            throw std::runtime_error("CopyToMemoryStream: stream read error: " + source->errorString().toStdString());
        if (n == 0)
            break;
        data.append(piece.constData(), n);
    }
    auto result = std::make_unique<QBuffer>();
    result->setData(data);
    result->open(QIODevice::ReadWrite);
    // The position is left at the end, so a caller that wants to read must seek to 0 first.
    result->seek(result->size());
    return result;
}

namespace {

// Errors that mean "no such file" for the lookup routines.
bool IsNotFoundError(int err)
{
    // Names that are malformed or too long count as missing too. A denied access is not in the
    // list, so the callers throw for it.
    return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == EINVAL || err == ELOOP;
}

// A 0 character would end the native name early, and the system call would then address a
// different file.
bool IsUsableName(const QString& name) { return !name.isEmpty() && !name.contains(QChar(0)); }

} // namespace

// Gives an invalid date-time for a missing file and throws for other failures, so the two can be
// told apart. Links are followed.
QDateTime GetFileWriteTime(const QString& fileName)
{
    if (!IsUsableName(fileName))
        return {};
    struct stat st{};
    if (::stat(NativeName(NormalizeSeparators(fileName)).constData(), &st) != 0) {
        // errno is saved at once, before a later call can overwrite it.
        const int err = errno;
        if (IsNotFoundError(err))
            return {};
        throw std::system_error(err, std::generic_category(), "GetFileWriteTime");
    }
    // Nanoseconds are cut to whole milliseconds: 5 s and 250000000 ns give 5250.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

// Gives 0 for every failure, so a caller cannot tell an empty file from a missing one. The file is
// opened and not just looked up, so one that cannot be read also counts as 0.
qint64 GetFileSizeSafe(const QString& fileName)
{
    if (!IsUsableName(fileName))
        return 0;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(NativeName(NormalizeSeparators(fileName)).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st{};
    qint64 size = 0;
    // Measured on the open descriptor, so the size belongs to the file that was opened even if the
    // name is replaced meanwhile. Folders, pipes and devices give 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        size = st.st_size;
    ::close(fd);
    return size;
}

namespace {

struct DirEntry {
    QString name;
    struct stat lst;  // the entry itself (links not followed)
};

// The entries of a folder ("." and ".." left out) sorted by name. On failure
// returns false with errno set.
bool ReadFolder(const QString& folder, std::vector<DirEntry>& out)
{
    out.clear();
    const QByteArray native = NativeName(folder);
    DIR* d = ::opendir(native.constData());
    if (!d)
        return false;
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno before each call is
        // what tells the two apart.
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            // closedir may change errno, so the value is kept and put back for the caller.
            const int err = errno;
            ::closedir(d);
            if (err != 0) {
                errno = err;
                return false;
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        DirEntry entry;
        entry.name = QFile::decodeName(e->d_name);
        // Looks the name up relative to the open folder, so the answer stays right even if the
        // folder is renamed during the walk.
        if (::fstatat(dirfd(d), e->d_name, &entry.lst, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // vanished meanwhile
        out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

// What an entry is once a symbolic link is followed (links to folders are
// reported as links to folders so callers can skip them).
enum class EntryKind { File, Folder, FolderLink, Other };

// Uses the data ReadFolder already holds and asks the system again only for links. A link to a
// regular file counts as a file.
EntryKind KindOf(const QString& fullPath, const struct stat& lst)
{
    if (S_ISDIR(lst.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(lst.st_mode))
        return EntryKind::File;
    if (S_ISLNK(lst.st_mode)) {
        struct stat st{};
        if (::stat(NativeName(fullPath).constData(), &st) != 0)
            return EntryKind::Other;  // dangling link
        if (S_ISDIR(st.st_mode))
            return EntryKind::FolderLink;
        if (S_ISREG(st.st_mode))
            return EntryKind::File;
    }
    return EntryKind::Other;
}

// folder must end in "/", because names are appended to it directly; the recursive call adds the
// slash itself.
void ListFilesInto(const QString& folder, bool recursive, const TListFilesFilter& filter, QStringList& out)
{
    std::vector<DirEntry> entries;
    if (!ReadFolder(folder, entries)) {
        const int err = errno;
        // A missing folder gives nothing; so does a subfolder that vanished
        // while the tree was being walked.
        if (IsNotFoundError(err))
            return;
        // One subfolder that exists but cannot be read ends the whole listing with an exception.
        throw std::system_error(err, std::generic_category(),
                                ("ListFiles: " + folder).toLocal8Bit().toStdString());
    }
    for (const DirEntry& e : entries) {
        const QString full = folder + e.name;
        switch (KindOf(full, e.lst)) {
        case EntryKind::Folder:
            // Files of a subfolder are added at the place where its name sorts, so the result
            // follows the walk and is not one sorted list of paths.
            if (recursive)
                ListFilesInto(full + QLatin1Char('/'), recursive, filter, out);
            break;
        case EntryKind::File:
            // An empty filter accepts every file. The filter gets the folder with its trailing
            // slash.
            if (!filter || filter(folder, QFileInfo(full)))
                out << full;
            break;
        case EntryKind::FolderLink:
        case EntryKind::Other:
            break;
        }
    }
}

} // namespace

QStringList ListFiles(const QString& folder, bool recursive, const TListFilesFilter& filter)
{
    QStringList out;
    if (!IsUsableName(folder))
        return out;
    ListFilesInto(WithTrailingSeparator(NormalizeSeparators(folder)), recursive, filter, out);
    return out;
}

namespace {


[[noreturn]] void RaiseCopyError(int code, const QString& source, const QString& target)
{
    // asprintf reads %s arguments as UTF-8, hence the conversion of both paths.
    throw EDirCopyException(QString::asprintf("Code %d. Cannot copy \"%s\" to \"%s\"", code,
                                              source.toUtf8().constData(), target.toUtf8().constData()));
}

} // namespace

bool CopyFolder(const QString& sourceFolder, const QString& targetFolder, bool overwrite, bool raiseOnError)
{
    bool result = true;
    if (!IsUsableName(sourceFolder) || !IsUsableName(targetFolder))
        return result;
    const QString src = WithTrailingSeparator(NormalizeSeparators(sourceFolder));
    const QString dst = WithTrailingSeparator(NormalizeSeparators(targetFolder));

    struct stat st{};
    // A source that is missing or is not a folder means there is nothing to copy, which counts as
    // success.
    if (::stat(NativeName(src).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return result;
    if (!QDir().mkpath(dst))
        return result;

    std::vector<DirEntry> entries;
    if (!ReadFolder(src, entries)) {
        // An existing source that cannot be read is a failure, not "nothing to copy".
        const int err = errno;
        if (raiseOnError)
            RaiseCopyError(err, src, dst);
        return false;
    }
    for (const DirEntry& e : entries) {
        const QString from = src + e.name;
        const QString to = dst + e.name;
        switch (KindOf(from, e.lst)) {
        case EntryKind::Folder:
            // Passes the paths without a trailing slash, since the call adds its own. With
            // raiseOnError an exception from below ends the entire copy.
            result = CopyFolder(from, to, overwrite, raiseOnError);
            break;
        case EntryKind::File: {
            struct stat tst{};
            // lstat looks at the target name itself, so even a dangling link there counts as
            // existing and is kept when overwrite is off.
            const bool exists = ::lstat(NativeName(to).constData(), &tst) == 0;
            if (exists && !overwrite) {
                result = true;
                break;
            }
            // Gives the owner write permission and keeps the other bits: 0444 becomes 0644. Only
            // regular files are touched, because chmod would follow a link and change the file
            // behind it.
            if (exists && S_ISREG(tst.st_mode) && !(tst.st_mode & S_IWUSR))
                ::chmod(NativeName(to).constData(), (tst.st_mode & 07777) | S_IWUSR);
            // A result of 0 means success; any other value goes into the exception as its code.
            const int err = os::CopyFileAtomically(from, to);
            result = err == 0;
            if (!result && raiseOnError)
                RaiseCopyError(err, from, to);
            break;
        }
        case EntryKind::FolderLink:  // never followed: a link may loop back into the tree
        case EntryKind::Other:       // devices, pipes, sockets, dangling links
            break;
        }
    }
    return result;
}

QString GetSpecialFolderPath(int csidl)
{
    // Both known folders come back with a trailing slash, so a name can be appended directly. Any
    // other number gives a null string.
    switch (csidl) {
    case CSIDL_APPDATA: {
        QString p = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (p.isEmpty())
            p = JoinPath(QDir::homePath(), QStringLiteral(".local/share"));
        return WithTrailingSeparator(p);
    }
    case CSIDL_COMMON_APPDATA:
        return QStringLiteral("/var/lib/");
    default:
        return {};
    }
}

// ---- Processes -------------------------------------------------------------

QStringList SplitCommandLine(const QString& commandLine)
{
    // One splitting rule for the whole program: the encoder's.
    QStringList args;
    for (const std::string& a : audio::SplitCommandLine(commandLine.toStdString()))
        args << QString::fromStdString(a);
    return args;
}

namespace {

// Converts to the local 8-bit encoding, which is what the new process receives as its arguments.
std::vector<std::string> ToArgv(const QStringList& args)
{
    std::vector<std::string> argv;
    argv.reserve(size_t(args.size()));
    for (const QString& a : args)
        argv.push_back(a.toLocal8Bit().toStdString());
    return argv;
}

std::mutex& ElevationLock()
{
    // A function-local static is created on first use, and the language makes that creation
    // thread-safe.
    static std::mutex m;
    return m;
}

// Returns a reference to shared text, so hold ElevationLock for as long as it is read or written.
QString& ElevationProgram()
{
    static QString program = QStringLiteral("pkexec");
    return program;
}

} // namespace

// An empty result means no error, otherwise it is a text to show. The child is reset first, so
// after a failure the caller does not hold an earlier process.
QString RunProcess(const QString& commandLine, os::ChildProcess* child)
{
    if (child)
        *child = os::ChildProcess();
    // A blank command line starts nothing and still returns the empty result.
    if (TrimControls(commandLine).isEmpty())
        return {};
    os::ChildProcess started;
    const int err = os::Spawn(ToArgv(SplitCommandLine(commandLine)), {}, started);
    if (err != 0)
        return SysErrorMessageText(-err);
    // Ownership of the process moves to the caller; with no one to take it, it is detached.
    if (child)
        *child = std::move(started);
    else
        started.Detach();
    return {};
}

void SetElevationProgramForTesting(const QString& program)
{
    // The change affects later elevated starts only, since RunElevated copies the name when it
    // begins.
    std::lock_guard<std::mutex> g(ElevationLock());
    ElevationProgram() = program;
}

bool RunElevated(QWidget* owner, const QString& fileName, const QString& parameters, os::ChildProcess* child)
{
    // Blank parameters become an empty list without going through the splitter.
    return RunElevated(owner, fileName,
                       TrimControls(parameters).isEmpty() ? QStringList() : SplitCommandLine(parameters), child);
}

bool RunElevated(QWidget* /*owner*/, const QString& fileName, const QStringList& arguments, os::ChildProcess* child)
{
    if (child)
        *child = os::ChildProcess();
    QStringList args;
    {
        // The block ends the lock once the name is copied, so it is not held while the user is
        // being asked for a password.
        std::lock_guard<std::mutex> g(ElevationLock());
        args << ElevationProgram();
    }
    args << fileName << arguments;

    // The elevation program keeps the pipe's write end until it has either
    // started the program (it marks its descriptors close-on-exec) or given
    // up, so the end of the pipe tells when the start has finished.
    int fds[2];
    // Close-on-exec keeps other children started at the same moment from inheriting the write end
    // and holding the pipe open. Non-blocking reads let pipeClosed return at once when nothing has
    // happened.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    os::SpawnOptions options;
    options.passFd = fds[1];
    os::ChildProcess started;
    // The parent closes its own write end right after the spawn, because the read end cannot
    // report the end of the pipe while any copy of the write end is open.
    const int err = os::Spawn(ToArgv(args), options, started);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        return false;
    }
    // Data that arrives is thrown away; only the end of the pipe counts. EAGAIN and EINTR mean
    // "ask again", and any other read error counts as closed so that the wait cannot go on
    // forever.
    auto pipeClosed = [fd = fds[0]]() {
        char buf[64];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN && errno != EINTR;
        }
    };
    // The main thread waits through its own helper; other threads simply block in poll.
    if (IsMainThread()) {
        WaitOnMainThread(pipeClosed, std::chrono::milliseconds(-1));
    } else {
        while (!pipeClosed()) {
            // poll also reports a hang-up when only POLLIN is requested, so the closing of the
            // pipe wakes it. The timeout of one second merely leads to another check.
            pollfd p{fds[0], POLLIN, 0};
            ::poll(&p, 1, 1000);
        }
    }
    ::close(fds[0]);

    // The pipe also closes when the elevation program exits; a refusal or a
    // failed authentication ends it with 126 or 127. Look without reaping.
    bool started_ok = true;
    const pid_t pid = started.Pid();
    // The pipe may close slightly before the exit can be seen, so the loop looks up to 50 times,
    // 10 ms apart, about half a second. A process still running after that counts as started.
    for (int i = 0; i < 50; ++i) {
        // Zeroed, because with WNOHANG waitid also returns 0 when nothing has exited; si_pid then
        // stays 0 and does not match.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            break;
        if (info.si_pid == pid) {
            // Any other exit code counts as a start, since a short program may already have
            // finished by now.
            started_ok = !(info.si_code == CLD_EXITED && (info.si_status == 126 || info.si_status == 127));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!started_ok) {
        // The earlier look left the exit status in place, so the process is collected here and
        // does not remain as a zombie.
        started.Wait(-1);
        return false;
    }
    if (child)
        *child = std::move(started);
    else
        started.Detach();
    return true;
}

// ---- Time and version ------------------------------------------------------

QString MsToCueTime(uint64_t ms)
{
    // Formats as minutes:seconds:frames with 75 frames to the second. Minutes do not roll over
    // into hours: 6000000 ms gives "100:00:00".
    uint64_t seconds = ms / 1000;
    const uint64_t rest = ms - seconds * 1000;
    uint64_t minutes = seconds / 60;
    seconds -= minutes * 60;
    // rest × 75 / 1000 to the nearest whole number, halves to even.
    const uint64_t scaled = rest * 75;
    uint64_t frames = scaled / 1000;
    const uint64_t remainder = scaled % 1000;
    // A rest of 20 ms is 1.5 frames and goes up to 2; 60 ms is 4.5 frames and stays at 4.
    if (remainder > 500 || (remainder == 500 && (frames % 2) == 1))
        ++frames;
    // Rounding can reach a full second, which has to carry: 59995 ms gives 59 s and 74.625 frames,
    // rounded to 75, and so "01:00:00".
    if (frames == 75) {
        frames = 0;
        if (++seconds == 60) {
            seconds = 0;
            ++minutes;
        }
    }
    return QString::asprintf("%02llu:%02llu:%02llu", (unsigned long long)minutes, (unsigned long long)seconds,
                             (unsigned long long)frames);
}

// value is written only on success, so a caller can set a default beforehand.
bool TryParseDateTimeISO(const QString& text, QDateTime& value)
{
    if (text.isEmpty())
        return false;
    // The time is optional, and so are its seconds: "2024-3-5 7:05" is accepted and means
    // 07:05:00. The pattern checks digits only; QDate and QTime reject values such as month 13.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ ]+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return false;
    QTime time(0, 0, 0);
    // The group has length 0 when the text holds only a date, and the time then stays at midnight.
    if (m.capturedLength(4) > 0) {
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0);
        if (!time.isValid())
            return false;
    }
    const QDateTime dt(date, time, Qt::LocalTime);
    if (!dt.isValid())
        return false;
    value = dt;
    return true;
}

namespace {

std::mutex& VersionLock()
{
    static std::mutex m;
    return m;
}

// Empty means not yet determined. Hold VersionLock while using the reference.
QString& VersionCache()
{
    static QString cache;
    return cache;
}

std::array<unsigned, 4> VersionParts(const QString& v)
{
    std::array<unsigned, 4> parts{0, 0, 0, 0};
    const QStringList items = v.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < items.size() && i < 4; ++i) {
        bool ok = false;
        const unsigned n = items[i].trimmed().toUInt(&ok);
        parts[size_t(i)] = ok ? n : 0;
    }
    return parts;
}

} // namespace

QString GetFileVersionStr(const QString& fileName)
{
    std::lock_guard<std::mutex> g(VersionLock());
    QString& cache = VersionCache();
    if (!cache.isEmpty())
        return cache;
    if (!IsUsableName(fileName))
        return {};
    // This link leads to the running executable. canonicalFilePath resolves links on both sides
    // and is empty for a file that does not exist, so a missing file cannot match.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString asked = QFileInfo(NormalizeSeparators(fileName)).canonicalFilePath();
    if (self.isEmpty() || asked != self)
        return {};
    const auto p = VersionParts(QStringLiteral(KELVORO_VERSION_STRING));
    cache = QString::asprintf("%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return cache;
}

void ClearVersionCache()
{
    std::lock_guard<std::mutex> g(VersionLock());
    VersionCache().clear();
}

int CompareVersions(const QString& a, const QString& b)
{
    const auto pa = VersionParts(a);
    const auto pb = VersionParts(b);
    for (size_t i = 0; i < 4; ++i) {
        // The first differing part decides, compared as a number: "1.10" is above "1.9" because 10
        // > 9.
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

// ---- Text and numbers ------------------------------------------------------

QString XmlEscape(const QString& s)
{
    QString out;
    out.reserve(s.size() + s.size() / 8);
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        // Each escape continues with the next character and skips the range check below. Tab and
        // line breaks must be handled here, since that check drops everything under 0x20.
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += QLatin1String("&quot;"); continue;
        case u'\'': out += QLatin1String("&#39;"); continue;
        case u'\r': out += QLatin1String("&#13;"); continue;
        case u'\n': out += QLatin1String("&#10;"); continue;
        case u'\t': out += QLatin1String("&#09;"); continue;
        default: break;
        }
        // These are the single code units XML 1.0 allows above the controls; surrogates are left
        // out because they are valid only in pairs.
        if ((c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)) {
            out += QChar(c);
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1].unicode() >= 0xDC00 &&
                   s[i + 1].unicode() <= 0xDFFF) {
            // Both halves are copied together and the second is skipped in the loop; a half
            // without its partner is dropped.
            out += QChar(c);
            out += s[i + 1];
            ++i;
        }
        // Anything else cannot be carried by XML and is dropped.
    }
    return out;
}

namespace {

QString FullCleanPath(const QString& p)
{
    // Works on the text alone: "/a/b/../c" becomes "/a/c", relative paths start at the current
    // folder, and symbolic links are not resolved.
    const QString n = NormalizeSeparators(p);
    const QString abs = QDir::isAbsolutePath(n) ? n : QDir::current().absoluteFilePath(n);
    return WithoutTrailingSeparator(QDir::cleanPath(abs));
}

} // namespace

bool IsPathInFolder(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString p = FullCleanPath(path);
    const QString f = FullCleanPath(folder);
    // The root already ends in a slash; adding another would give "//", which no cleaned path
    // starts with.
    if (f == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    // The added slash keeps "/music2/x" from counting as inside "/music". A folder counts as
    // inside itself.
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

double LevelToDB(double level, double reference)
{
    // Zero and negative levels have no logarithm, so they get a fixed value. reference must be
    // positive.
    if (level <= 0)
        return -101;
    // Half the reference gives about -6.02 and the reference itself gives 0.
    return 20.0 * std::log10(level / reference);
}

// Inverse of LevelToDB for a reference of 1: 20 dB gives 10 and 0 dB gives 1.
double DBToGain(double dB) { return std::pow(10.0, dB / 20.0); }

} // namespace kelvoro
