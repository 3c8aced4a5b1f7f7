/*
 * Turns a container value into a byte store and carries out the reads and tail replacements on it.
 * FromName sorts a name into one of three kinds, and OpenTagStore then builds a store over a file
 * descriptor or over an attribute value loaded into memory. The file store changes the disk inside
 * ReplaceTail, whereas the attribute store changes only its copy until Commit is called. System
 * errors travel as errno values or negative return codes and end as ETagFileError, except where a
 * missing container counts as empty.
 */
#include "tags/formats/info_container.h"

#include "platform/os/file_io.h"
#include "platform/os/xattr.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro {

QString InfoStreamSuffix;
QString InfoFileExtension;

namespace {

// Pieces in which tags are written.
constexpr int64_t kWriteBufferSize = 131072;
// The most a write keeps in memory to put back after a failure: the largest
// tag the writers make plus an ID3v1 trailer and a little slack.
constexpr int64_t kMaxRestoreBytes = (int64_t(256) << 20) + 4096;

QString ErrorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Expects a positive errno value, so callers holding a negative return code negate it first.
[[noreturn]] void Fail(const QString& what, const QString& fileName, int err)
{
    throw ETagFileError(QStringLiteral("%1 \"%2\": %3").arg(what, fileName, ErrorText(err)));
}

// Writes at explicit offsets and continues after partial writes. With full writes, 300000 bytes go
// out as 131072, 131072 and 37856. On false, errno holds the reason and some of the data may
// already be in the file.
bool PWriteAll(int fd, const char* data, int64_t size, int64_t pos)
{
    while (size > 0) {
        const size_t piece = static_cast<size_t>(std::min(size, kWriteBufferSize));
        const ssize_t n = ::pwrite(fd, data, piece, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
        pos += n;
    }
    return true;
}

// Owns the descriptor it is given and closes it on destruction. Size is asked from the system on
// each call, so it follows every change of length.
class FileStore : public TTagStore {
public:
    FileStore(int fd, QString fileName) : fd_(fd), fileName_(std::move(fileName)) {}
    ~FileStore() override { ::close(fd_); }

    int64_t Size() const override
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            Fail(QStringLiteral("Cannot read"), fileName_, errno);
        return st.st_size;
    }

    void ReadAt(int64_t pos, char* data, int64_t n) override
    {
        if (pos < 0 || n < 0)
            throw ETagFileError(QStringLiteral("Cannot read \"%1\": position out of range").arg(fileName_));
        while (n > 0) {
            const ssize_t got = ::pread(fd_, data, static_cast<size_t>(n), pos);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                Fail(QStringLiteral("Cannot read"), fileName_, errno);
            // End of file before n bytes arrived is an error; the buffer may be partly filled by
            // then.
            if (got == 0)
                throw ETagFileError(QStringLiteral("Cannot read \"%1\": the file ends early").arg(fileName_));
            data += got;
            n -= got;
            pos += got;
        }
    }

    // Reserves space, saves the old tail, writes, then shortens the file if needed. Saving must
    // come before the first write, since the restore depends on it. The length is cut only after
    // the new bytes are written.
    void ReplaceTail(int64_t pos, const QByteArray& bytes) override
    {
        const int64_t size = Size();
        if (pos < 0 || pos > size)
            throw ETagFileError(QStringLiteral("Cannot write \"%1\": position out of range").arg(fileName_));
        const int64_t newEnd = pos + bytes.size();
        if (newEnd > size) {
            // Reserve the new space first: a full disk fails here, before
            // anything has changed.
            const int rc = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, size, newEnd - size);
            // A file system that cannot reserve space goes straight to the write. For size 1000,
            // pos 872 and 328 new bytes, newEnd is 1200 and 200 bytes are reserved from offset
            // 1000.
            if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
                Fail(QStringLiteral("Cannot write"), fileName_, errno);
        }
        const bool restorable = size - pos <= kMaxRestoreBytes;
        // The qualified name is needed because the override in this class hides the two-argument
        // ReadAt, which in turn calls the override.
        const QByteArray old = restorable ? TTagStore::ReadAt(pos, size - pos) : QByteArray();
        if (!PWriteAll(fd_, bytes.constData(), bytes.size(), pos) || (newEnd < size && ::ftruncate(fd_, newEnd) != 0)) {
            // Kept because the restoring calls below can overwrite errno.
            const int err = errno;
            if (restorable) {
                // Best effort: the old bytes fit where they were.
                PWriteAll(fd_, old.constData(), old.size(), pos);
                [[maybe_unused]] const int ignored = ::ftruncate(fd_, size);
            } else {
                // With no saved copy, the file is cut at newEnd when it was to shrink and at the
                // old size when it was to grow, so bytes before pos remain.
                [[maybe_unused]] const int ignored = ::ftruncate(fd_, std::max(pos, std::min(size, newEnd)));
            }
            Fail(QStringLiteral("Cannot write"), fileName_, err);
        }
    }

private:
    int fd_;
    QString fileName_;
};

// The whole attribute value in memory; Commit stores it in one call, so the
// attribute is either replaced whole or left as it was.
class AttributeStore : public TTagStore {
public:
    AttributeStore(TInfoContainer container, QByteArray value)
        : container_(std::move(container)), value_(std::move(value))
    {
    }

    int64_t Size() const override { return value_.size(); }

    void ReadAt(int64_t pos, char* data, int64_t n) override
    {
        // Comparing n with the bytes left after pos avoids the sum pos + n, which could overflow.
        if (pos < 0 || n < 0 || pos > value_.size() || n > value_.size() - pos)
            throw ETagFileError(QStringLiteral("Cannot read \"%1\": the stream ends early").arg(container_.DisplayName()));
        std::memcpy(data, value_.constData() + pos, static_cast<size_t>(n));
    }

    void ReplaceTail(int64_t pos, const QByteArray& bytes) override
    {
        if (pos < 0 || pos > value_.size())
            throw ETagFileError(QStringLiteral("Cannot write \"%1\": position out of range").arg(container_.DisplayName()));
        value_.truncate(pos);
        value_.append(bytes);
        // Marks the copy as changed; if the store is destroyed without Commit, the change is lost.
        dirty_ = true;
    }

    void Commit() override
    {
        if (!dirty_)
            return;
        const QByteArray path = QFile::encodeName(container_.FileName());
        // An empty value removes the attribute instead of storing an empty one.
        int rc = value_.isEmpty() ? os::RemoveXattr(path, container_.AttributeName().constData())
                                  : os::SetXattr(path, container_.AttributeName().constData(), value_);
        // Removing an attribute that is not there already gives the wanted result.
        if (rc == -ENODATA)
            rc = 0;
        if (rc == -ENOTSUP)
            throw ETagFileError(QStringLiteral("Cannot write \"%1\": the file system does not support extended "
                                               "attributes")
                                    .arg(container_.DisplayName()));
        if (rc == -E2BIG || rc == -ENOSPC)
            throw ETagFileError(QStringLiteral("Cannot write \"%1\": %2 bytes do not fit the file system's limit for "
                                               "extended attributes (%3)")
                                    .arg(container_.DisplayName())
                                    .arg(value_.size())
                                    .arg(ErrorText(-rc)));
        if (rc < 0)
            Fail(QStringLiteral("Cannot write"), container_.DisplayName(), -rc);
        // Reached only on success, so after an exception a further Commit tries again.
        dirty_ = false;
    }

private:
    TInfoContainer container_;
    QByteArray value_;
    bool dirty_ = false;
};

bool IsRegularFile(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a container file for its store. Only a regular file is opened, and
// the open never waits: a FIFO, a device or a socket counts as missing
// (-ENOENT). A missing side file is created for WriteCreate: O_EXCL makes
// sure that what gets opened then is the new regular file.
int OpenContainerFile(const QByteArray& path, TStoreMode mode, bool side)
{
    const int access = mode == TStoreMode::Read ? O_RDONLY : O_RDWR;
    int fd = os::OpenRegularFile(path, access);
    if (fd == -ENOENT && side && mode == TStoreMode::WriteCreate) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // EEXIST means the name appeared between the two opens, so it is opened as an existing
        // file, with the same check for a regular one.
        if (fd < 0)
            fd = errno == EEXIST ? os::OpenRegularFile(path, access) : -errno;
    }
    return fd;
}

} // namespace

QByteArray TTagStore::ReadAt(int64_t pos, int64_t n)
{
    // The bytes can stay uninitialized because the three-argument ReadAt either fills them all or
    // throws.
    QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
    ReadAt(pos, bytes.data(), n);
    return bytes;
}

TInfoContainer TInfoContainer::InFile(const QString& fileName)
{
    TInfoContainer c;
    c.FFileName = fileName;
    return c;
}

TInfoContainer TInfoContainer::Attribute(const QString& fileName, const QString& streamName)
{
    TInfoContainer c;
    c.FKind = Kind::Attribute;
    c.FFileName = fileName;
    c.FAttribute = "user." + streamName.toUtf8();
    return c;
}

TInfoContainer TInfoContainer::SideFile(const QString& fileName)
{
    TInfoContainer c = InFile(fileName);
    c.FKind = Kind::SideFile;
    return c;
}

TInfoContainer TInfoContainer::FromName(const QString& name)
{
    // The size checks reject a lone ":" as suffix and a name with no file part. With the suffix
    // ":info", "song.wav:info" gives the file "song.wav" and the stream "info".
    if (InfoStreamSuffix.size() > 1 && name.size() > InfoStreamSuffix.size() && name.endsWith(InfoStreamSuffix))
        return Attribute(name.left(name.size() - InfoStreamSuffix.size()),
                         InfoStreamSuffix.mid(InfoStreamSuffix.startsWith(QLatin1Char(':')) ? 1 : 0));
    if (!InfoFileExtension.isEmpty()) {
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The dot must come after the last slash, so an extension on a directory, as in
        // "a.pmdata/track", does not count. With neither character present both are -1 and the
        // test fails.
        if (dot > slash && name.mid(dot).compare(InfoFileExtension, Qt::CaseInsensitive) == 0)
            return SideFile(name);
    }
    return InFile(name);
}

QString TInfoContainer::DisplayName() const
{
    if (FKind != Kind::Attribute)
        return FFileName;
    // Skips the five characters of "user." that Attribute put in front.
    return FFileName + QLatin1Char(':') + QString::fromUtf8(FAttribute.mid(5));
}

// The result can be null, so callers that pass an info container with a mode other than
// WriteCreate must test it.
std::unique_ptr<TTagStore> OpenTagStore(const TInfoContainer& container, TStoreMode mode)
{
    const QByteArray path = QFile::encodeName(container.FileName());
    if (container.ContainerKind() == TInfoContainer::Kind::Attribute) {
        if (!IsRegularFile(path)) {
            if (mode == TStoreMode::Read)
                return nullptr;
            Fail(QStringLiteral("Cannot open"), container.FileName(), ENOENT);
        }
        QByteArray value;
        const int rc = os::GetXattr(path, container.AttributeName().constData(), value);
        // Both codes give an empty store, so an absent attribute is not an error in any mode.
        if (rc == -ENODATA || rc == -ENOTSUP)
            value.clear();
        else if (rc < 0)
            Fail(QStringLiteral("Cannot read"), container.DisplayName(), -rc);
        return std::make_unique<AttributeStore>(container, std::move(value));
    }
    const bool side = container.ContainerKind() == TInfoContainer::Kind::SideFile;
    const int fd = OpenContainerFile(path, mode, side);
    if (fd < 0) {
        // Only a missing side file gives null; other failures, such as denied access, raise.
        if (side && fd == -ENOENT && mode != TStoreMode::WriteCreate)
            return nullptr;
        Fail(QStringLiteral("Cannot open file"), container.FileName(), -fd);
    }
    return std::make_unique<FileStore>(fd, container.FileName());
}

bool RegularFileExists(const QString& fileName) { return IsRegularFile(QFile::encodeName(fileName)); }

bool MakeWritable(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return false;
    // Only a regular file holds tags: anything else is left alone (and
    // refused when it is opened).
    if ((st.st_mode & S_IWUSR) || !S_ISREG(st.st_mode))
        return true;
    // The mask drops the file type bits and keeps the special permission bits: mode 0444 becomes
    // 0644.
    if (::chmod(path.constData(), (st.st_mode & 07777) | S_IWUSR) == 0)
        return true;
    // Not ours to change: it is writable all the same when a group or other
    // write bit lets us.
    return ::access(path.constData(), W_OK) == 0;
}

} // namespace kelvoro
