#pragma once
// TInfoContainer: where a tag at the end of a "file" lives, and TTagStore,
// the byte access the tag readers and writers use on it.
//
// Three kinds of container:
// - InFile: the file itself (an audio file with its own tag).
// - Attribute: an extended attribute "user.<name>" of the file, holding the
//   bytes a separate stream of the file would hold. A missing attribute reads
//   as empty; so does a file system without user attributes, whose failure
//   then shows on writing.
// - SideFile: a file of its own beside the track (name ending in
//   InfoFileExtension). A missing side file reads as empty and is created on
//   writing.
// A container is a typed value, never a path with a suffix glued on: a name
// such as "song.wav:info" is parsed into the attribute "user.info" of
// "song.wav", so no real file of that name is ever created.
#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

namespace kelvoro {

// The suffix that names a file's additional-information stream (":" and a
// name, e.g. ":pelomarinfo") and the extension of side files (".pmdata").
// Assigned by the tag manager's start-up; empty until then (and after it
// ends), which turns off their recognition in TInfoContainer::FromName.
extern QString InfoStreamSuffix;
extern QString InfoFileExtension;

// A failing file operation of the tag units; what() is the message shown to
// the user or kept in LastError.
class ETagFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ETagFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

class TInfoContainer {
public:
    enum class Kind { InFile, Attribute, SideFile };

    static TInfoContainer InFile(const QString& fileName);
    // The attribute "user." + streamName of the file (streamName without ":").
    static TInfoContainer Attribute(const QString& fileName, const QString& streamName);
    static TInfoContainer SideFile(const QString& fileName);
    // A name ending with InfoStreamSuffix (compared exactly) is that stream of
    // the file named before it; a name whose extension is InfoFileExtension
    // (any letter case) is a side file; any other name is the file itself.
    static TInfoContainer FromName(const QString& name);

    Kind ContainerKind() const { return FKind; }
    // The file that is opened (for an attribute: the file that carries it).
    const QString& FileName() const { return FFileName; }
    // The attribute's full name ("user.pelomarinfo"); empty for files.
    const QByteArray& AttributeName() const { return FAttribute; }
    // A missing container reads as empty and is created on writing.
    bool IsInfoContainer() const { return FKind != Kind::InFile; }
    // How the container is named in messages: the file name, with
    // ":<stream>" after it for an attribute.
    QString DisplayName() const;

private:
    Kind FKind = Kind::InFile;
    QString FFileName;
    QByteArray FAttribute;
};

// Byte access to a container. Every failure raises ETagFileError with the
// system's reason in its message.
class TTagStore {
public:
    virtual ~TTagStore() = default;
    virtual int64_t Size() const = 0;
    // Reads exactly n bytes at pos; a short read raises.
    virtual void ReadAt(int64_t pos, char* data, int64_t n) = 0;
    QByteArray ReadAt(int64_t pos, int64_t n);
    // Replaces everything from pos on by bytes. For a file the space is
    // reserved before anything is changed, so a full disk fails with the
    // file as it was; should the write fail all the same, the old bytes are
    // put back.
    virtual void ReplaceTail(int64_t pos, const QByteArray& bytes) = 0;
    // Makes the changes durable where the store buffers them (attributes).
    virtual void Commit() {}
};

enum class TStoreMode {
    Read,
    Write,       // existing container, read and write
    WriteCreate, // as Write; a missing info container is created empty
};

// Opens the container. Only regular files are opened, and never with a
// wait: a FIFO, a device node or a socket counts as a missing file. For an
// info container that does not exist, Read and Write give nullptr (nothing
// to read, nothing to change) and WriteCreate creates it; a missing plain
// file raises. An attribute of a missing file raises in every mode but Read.
std::unique_ptr<TTagStore> OpenTagStore(const TInfoContainer& container, TStoreMode mode);

// True when the name is a regular file (links followed): the only kind of
// file that holds tags.
bool RegularFileExists(const QString& fileName);

// Clears a file's "read-only attribute" (gives the owner write permission).
// False when the file is read-only and that fails.
bool MakeWritable(const QString& fileName);

} // namespace kelvoro
