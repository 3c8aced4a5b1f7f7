#pragma once
// General routines shared by the whole program: audio error texts, file,
// folder and process helpers, the tick count (GetTickMs, from the clock), CUE times, ISO date parsing,
// the program version, XML escaping, path containment and level conversions.
#include "core/threads/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QBuffer;
class QIODevice;
class QWidget;

namespace kelvoro::os {
class ChildProcess;
}

namespace kelvoro {

// ---- Audio error texts -----------------------------------------------------

// The English text of an audio-layer error code (up to 49) or of one of the
// program's own codes (900 and up); "No description" for any other code.
// With withCode the code is appended as " (%d)".
QString BassErrorText(int code, bool withCode = false);

// ---- System error texts ----------------------------------------------------

// "System Error.  Code: %d." followed by a line break and the system's
// description of the errno value.
QString SysErrorMessageText(int code);

// ---- Audio and video extensions --------------------------------------------

// The extensions (without the dot) of the audio files the playout plays,
// lower case, in a fixed order. Compare without regard to case.
const QStringList& AudioExtensionList();
// The extensions (without the dot) that mark a video file, lower case, in a
// fixed order. Compare without regard to case.
const QStringList& VideoExtensionList();

// ---- Files and folders -----------------------------------------------------

// The copy error of CopyFolder.
class EDirCopyException : public std::runtime_error {
public:
    explicit EDirCopyException(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// nullptr gives nullptr. Otherwise a new in-memory copy of the whole device,
// read from its beginning in pieces of 1 MiB; the copy is open read/write and
// positioned at its end. The caller owns the result.
std::unique_ptr<QBuffer> CopyToMemoryStream(QIODevice* source);

// The file's last write time in local time. An invalid QDateTime for an empty
// or too long name, a missing folder or a missing file; other errors raise
// std::system_error.
QDateTime GetFileWriteTime(const QString& fileName);

// The size of the file in bytes; 0 when it cannot be opened for reading or is
// not a regular file.
qint64 GetFileSizeSafe(const QString& fileName);

// Decides whether a found file is listed: called with the folder being
// searched (with a trailing "/") and the entry found.
using TListFilesFilter = std::function<bool(const QString& folder, const QFileInfo& entry)>;

// Full names of every file in the folder, with those of all subfolders when
// recursive. Entries are visited in name order; symbolic links to folders are
// not followed. A missing, empty or invalid folder name gives an empty list;
// other errors raise std::system_error.
QStringList ListFiles(const QString& folder, bool recursive, const TListFilesFilter& filter = {});

// Copies a folder tree. A missing source, or a target that cannot be
// created, copies nothing and gives true. Existing target files are kept when
// overwrite is false; otherwise each file is replaced (written beside the
// target and renamed over it, so a failed copy never leaves half a file).
// Symbolic links to folders are skipped. The result is the result of the last
// entry handled; with raiseOnError the first failure raises EDirCopyException
// "Code %d. Cannot copy "%s" to "%s"" with the errno value.
bool CopyFolder(const QString& sourceFolder, const QString& targetFolder, bool overwrite, bool raiseOnError);

// System folder identifiers understood by GetSpecialFolderPath.
enum : int { CSIDL_APPDATA = 26, CSIDL_COMMON_APPDATA = 35 };

// The folder for a system folder identifier, ending with "/":
// 26 → the user's data home (XDG), 35 → "/var/lib/". Any other identifier
// gives an empty string.
QString GetSpecialFolderPath(int csidl);

// ---- Processes -------------------------------------------------------------

// Splits a command line into arguments. Blanks (space and tab) separate
// arguments; a double quote starts or ends a quoted run in which blanks are
// kept; the quotes themselves are removed ("" gives an empty argument). No
// other character is special: backslashes, "$", "*" and the like are taken
// as they stand. No shell is involved.
QStringList SplitCommandLine(const QString& commandLine);

// Starts the program of the command line (split by SplitCommandLine; the
// first argument is the program, looked up in PATH when it has no "/") with
// the caller's environment and current folder and no inherited descriptors
// besides standard input, output and error. A command line that is blank
// after trimming starts nothing and gives "". Gives "" on success and the
// SysErrorMessageText of the failure otherwise.
// When child is given it receives the started child (empty when nothing was
// started) and the caller waits for it; otherwise the child is reaped in the
// background.
QString RunProcess(const QString& commandLine, os::ChildProcess* child = nullptr);

// Starts fileName with its parameters (split by SplitCommandLine) with
// administrator rights through pkexec. Waits until pkexec has either started
// the program or given up (keeping main-thread calls running meanwhile) and
// returns whether the program was started; a refused or failed
// authentication gives false. owner is accepted for callers that have a
// window; pkexec shows its own prompt. child as for RunProcess.
bool RunElevated(QWidget* owner, const QString& fileName, const QString& parameters,
                 os::ChildProcess* child = nullptr);
// The same with the parameters as a list: each element is one argument of
// the program, whatever blanks or quotes it holds.
bool RunElevated(QWidget* owner, const QString& fileName, const QStringList& arguments,
                 os::ChildProcess* child = nullptr);

// Replaces the elevation program (default "pkexec"); for tests.
void SetElevationProgramForTesting(const QString& program);

// ---- Time and version ------------------------------------------------------

// Milliseconds as a CUE sheet index "mm:ss:ff" at 75 frames per second,
// frames rounded half to even (minutes may have more than two digits).
QString MsToCueTime(uint64_t ms);

// Parses "yyyy-mm-dd", optionally followed by a blank and "hh:nn" or
// "hh:nn:ss", as a local date and time. Blanks around the text are allowed.
// An empty or malformed text or an impossible date or time gives false and
// leaves value unchanged.
bool TryParseDateTimeISO(const QString& text, QDateTime& value);

// "%d.%d.%d.%d": the version of the running executable (the build's version)
// when fileName names it; empty for any other file (there are no version
// resources here). The first non-empty result is remembered and returned for
// every later call, whatever the file name.
QString GetFileVersionStr(const QString& fileName);
// Forgets the remembered version (the shut-down step; also for tests).
void ClearVersionCache();

// Compares two versions "a.b.c.d" as four numbers (missing or non-numeric
// parts count as 0): -1 when a < b, 0 when equal, 1 when a > b.
int CompareVersions(const QString& a, const QString& b);

// ---- Text and numbers ------------------------------------------------------

// The text without characters up to U+0020 (blanks and control characters)
// at both ends.
QString TrimControls(QStringView s);

// The text made safe for XML text and attribute values: & < > " ' CR LF TAB
// become entities or character references; characters XML cannot carry
// (control characters, U+FFFE, U+FFFF, lone surrogates) are dropped; valid
// surrogate pairs are kept.
QString XmlEscape(const QString& s);

// True when path, made absolute and clean, is the folder itself or lies
// inside it (the match ends at a separator, so "/music2/a" is not inside
// "/music"). "\" counts as a separator; names compare case-sensitively.
// An empty path or folder gives false.
bool IsPathInFolder(const QString& path, const QString& folder);

// 20 × log10(level / reference); a level of 0 or less gives -101.
double LevelToDB(double level, double reference);
// 10 ^ (dB / 20).
double DBToGain(double dB);

// Diagnostics hook of the tag units: does nothing.
template <class... Args>
inline void DebugLogFmt(const char* /*format*/, Args&&... /*args*/)
{
}

} // namespace kelvoro
