/*
 * Checks where tag data is kept for a track: inside the file, in a side file next to it, or in an
 * extended attribute. Names are first parsed into containers, then tags are written, read back and
 * removed through them, with the track's bytes compared around the calls. Small file systems
 * mounted for single tests supply the conditions an ordinary folder can't: no attribute support,
 * an attribute size limit, read-only media and a full disk. The name suffixes are global settings,
 * so the fixture sets them before each test and clears them afterwards.
 */
#include "tags/formats/ape_tag.h"
#include "tags/formats/id3v1.h"
#include "tags/formats/info_container.h"

#include "platform/os/xattr.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_fifo.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

using namespace kelvoro;

namespace {

// A small file system of its own for the duration of a test (needs root,
// which the development and CI machines have).
class ScopedMount {
public:
    // Creates the folder if needed and mounts over it. A failure is only recorded, together with
    // its errno, so that the test can skip itself instead of failing.
    ScopedMount(const QString& folder, const char* type, const char* options)
        : path_(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        if (::mount(type, path_.constData(), type, 0, options) == 0)
            mounted_ = true;
        else
            error_ = errno;
    }
    // A lazy unmount detaches the folder even while a file on it is still open. As a local of the
    // test body, the mount goes away before the fixture's temporary folder is deleted.
    ~ScopedMount()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    QString Error() const { return QString::fromLocal8Bit(std::strerror(error_)); }
    // Remounts in place, so files made earlier stay visible. The kernel refuses this while a file
    // there is open for writing, so close writers first.
    bool MakeReadOnly() { return ::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    QByteArray path_;
    bool mounted_ = false;
    int error_ = 0;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// body itself.
#define REQUIRE_MOUNT(m)                                                                                              \
    if (!(m).Mounted())                                                                                               \
    GTEST_SKIP() << "cannot mount a test file system: " << (m).Error().toStdString()

class InfoContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InfoStreamSuffix = QStringLiteral(":pelomarinfo");
        InfoFileExtension = QStringLiteral(".pmdata");
    }
    void TearDown() override
    {
        InfoStreamSuffix.clear();
        InfoFileExtension.clear();
    }
    QString Audio(const QString& folder, const QString& name = QStringLiteral("song.wav"))
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(test::WriteFileBytes(path, audio));
        return path;
    }
    // Builds a tag with the single field CueIn, which keeps the expected sizes and field counts
    // easy to work out.
    static TAPETag Record(const QByteArray& value)
    {
        TAPETag tag;
        tag.EditField(QByteArray("CueIn"), value);
        return tag;
    }

    const QByteArray audio = QByteArray(2000, 'a');
    QTemporaryDir dir;
};

TEST_F(InfoContainerTest, NamesAreParsedIntoContainers)
{
    using K = TInfoContainer::Kind;
    const struct {
        const char* name;
        K kind;
        const char* file;
    } cases[] = {
        {"/m/song.wav:pelomarinfo", K::Attribute, "/m/song.wav"},
        {"/m/song.wav", K::InFile, "/m/song.wav"},
        {"/m/song.mp3.pmdata", K::SideFile, "/m/song.mp3.pmdata"},
        {"/m/.pmdata/song.mp3.PMDATA", K::SideFile, "/m/.pmdata/song.mp3.PMDATA"},
        {"/m.pmdata/song", K::InFile, "/m.pmdata/song"},
        {"/m/song.wav:PELOMARINFO", K::InFile, "/m/song.wav:PELOMARINFO"},
    };
    // The attribute suffix must match in case, while the side file extension need not. Both count
    // only at the end of the name, so a folder called m.pmdata leaves the song an ordinary file.
    // Only the attribute kind strips its suffix to get the file name.
    for (const auto& c : cases) {
        const TInfoContainer container = TInfoContainer::FromName(QString::fromUtf8(c.name));
        EXPECT_EQ(container.ContainerKind(), c.kind) << c.name;
        EXPECT_EQ(container.FileName(), QString::fromUtf8(c.file)) << c.name;
    }
    const TInfoContainer stream = TInfoContainer::FromName(QStringLiteral("/m/song.wav:pelomarinfo"));
    EXPECT_EQ(stream.AttributeName(), "user.pelomarinfo");
    EXPECT_EQ(stream.DisplayName(), QStringLiteral("/m/song.wav:pelomarinfo"));
}

TEST_F(InfoContainerTest, AMissingSideFileReadsEmptyAndIsCreatedHoldingOnlyTheTag)
{
    const QString side = dir.filePath(QStringLiteral("song.mp3.pmdata"));
    TAPETag tag;
    // A missing side file counts as an empty tag, not as an error, and neither reading nor
    // removing creates it.
    EXPECT_TRUE(tag.ReadFromFile(side));
    EXPECT_FALSE(tag.Exists());
    EXPECT_FALSE(QFile::exists(side));
    EXPECT_TRUE(tag.RemoveTagFromFile(side));

    tag = Record("1500");
    ASSERT_TRUE(tag.WriteToFile(side)) << tag.LastError().toStdString();
    // Header 32, item size and flags 8, the key CueIn with its terminator 6, the value 1500 4,
    // footer 32: 82 bytes and no audio.
    EXPECT_EQ(test::ReadFileBytes(side).size(), 32 + 8 + 6 + 4 + 32);
    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(side));
    // Keys are found regardless of case: the field was stored as CueIn.
    EXPECT_EQ(back.SeekField("cuein"), "1500");
}

// The stream is an extended attribute of the track: the track's bytes never
// change and no file "song.wav:pelomarinfo" appears.
TEST_F(InfoContainerTest, TheStreamLivesInAnExtendedAttribute)
{
    ScopedMount tmpfs(dir.filePath(QStringLiteral("tmpfs")), "tmpfs", "size=1m");
    REQUIRE_MOUNT(tmpfs);
    const QString track = Audio(dir.filePath(QStringLiteral("tmpfs")));
    const QString stream = track + QStringLiteral(":pelomarinfo");

    TAPETag tag;
    EXPECT_TRUE(tag.ReadFromFile(stream));
    EXPECT_FALSE(tag.Exists());
    tag = Record("1500");
    ASSERT_TRUE(tag.WriteToFile(stream)) << tag.LastError().toStdString();
    EXPECT_EQ(test::ReadFileBytes(track), audio);
    EXPECT_FALSE(QFile::exists(stream));
    QByteArray value;
    ASSERT_EQ(os::GetXattr(QFile::encodeName(track), "user.pelomarinfo", value), 0);
    // The attribute holds the same layout as a tag in a file, starting with its header.
    EXPECT_TRUE(value.startsWith("APETAGEX"));

    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(stream));
    EXPECT_EQ(back.SeekField("CueIn"), "1500");
    back.EditField(QByteArray("CueIn"), QByteArray("2500"));
    ASSERT_TRUE(back.WriteToFile(stream));
    ASSERT_TRUE(back.ReadFromFile(stream));
    EXPECT_EQ(back.SeekField("CueIn"), "2500");
    // Editing an existing key replaces its value, so the second write must not leave two CueIn
    // fields.
    EXPECT_EQ(back.Fields().size(), 1);

    EXPECT_TRUE(back.RemoveTagFromFile(stream));
    // Removal deletes the attribute itself; an empty one left behind would return 0 here.
    EXPECT_EQ(os::GetXattr(QFile::encodeName(track), "user.pelomarinfo", value), -ENODATA);
    EXPECT_EQ(test::ReadFileBytes(track), audio);

    // A stream of a track that does not exist: nothing to read, and nothing
    // is created by a write.
    const QString gone = dir.filePath(QStringLiteral("tmpfs/gone.wav:pelomarinfo"));
    EXPECT_TRUE(back.ReadFromFile(gone));
    EXPECT_FALSE(back.WriteToFile(gone));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("tmpfs/gone.wav"))));
}

TEST_F(InfoContainerTest, AFileSystemWithoutAttributesReadsEmptyAndFailsToWrite)
{
    // ramfs has no support for user attributes, so it stands for file systems that can't hold the
    // stream. Reading there gives an empty tag, and only writing reports the problem.
    ScopedMount ramfs(dir.filePath(QStringLiteral("ramfs")), "ramfs", "");
    REQUIRE_MOUNT(ramfs);
    const QString track = Audio(dir.filePath(QStringLiteral("ramfs")));
    TAPETag tag;
    EXPECT_TRUE(tag.ReadFromFile(track + QStringLiteral(":pelomarinfo")));
    EXPECT_FALSE(tag.Exists());
    tag = Record("1");
    EXPECT_FALSE(tag.WriteToFile(track + QStringLiteral(":pelomarinfo")));
    EXPECT_TRUE(tag.LastError().contains(QStringLiteral("does not support extended attributes")))
        << tag.LastError().toStdString();
    EXPECT_EQ(test::ReadFileBytes(track), audio);
}

TEST_F(InfoContainerTest, AValueAboveTheFileSystemsLimitIsReported)
{
    // tmpfs takes attributes of up to 64 KiB.
    ScopedMount tmpfs(dir.filePath(QStringLiteral("tmpfs")), "tmpfs", "size=4m");
    REQUIRE_MOUNT(tmpfs);
    const QString track = Audio(dir.filePath(QStringLiteral("tmpfs")));
    TAPETag tag = Record("small");
    ASSERT_TRUE(tag.WriteToFile(track + QStringLiteral(":pelomarinfo")));
    // 100000 bytes exceed the 65536 an attribute may take, while the 4 MiB mount has ample room,
    // so the limit is what fails and not the disk space.
    tag.EditField(QByteArray("Cover"), QByteArray(100000, 'c'));
    EXPECT_FALSE(tag.WriteToFile(track + QStringLiteral(":pelomarinfo")));
    EXPECT_TRUE(tag.LastError().contains(QStringLiteral("do not fit"))) << tag.LastError().toStdString();
    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(track + QStringLiteral(":pelomarinfo")));
    // The failed write must leave the earlier attribute whole, with the old field and no part of
    // the new one.
    EXPECT_EQ(back.SeekField("CueIn"), "small");
    EXPECT_TRUE(back.SeekField("Cover").isEmpty());
}

// The writers on a file that cannot be made writable (read-only, on a
// read-only file system) and on a writable file there: refused with the
// reason each gives, the files unchanged.
TEST_F(InfoContainerTest, WritersRefuseAReadOnlyFileWithTheirReasons)
{
    const QString folder = dir.filePath(QStringLiteral("ro"));
    ScopedMount tmpfs(folder, "tmpfs", "size=1m");
    REQUIRE_MOUNT(tmpfs);
    const QString locked = Audio(folder, QStringLiteral("locked.mp3"));
    // Permissions have to be set before the remount, as a read-only file system refuses to change
    // them. That same refusal later keeps the writers from making this file writable.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner));
    const QString open = Audio(folder, QStringLiteral("open.mp3"));
    ASSERT_TRUE(tmpfs.MakeReadOnly());
    test::MessageBoxRecorder boxes;
    TID3v1Tag id3{};
    std::memcpy(id3.data(), "TAG", 3);

    EXPECT_FALSE(WriteID3v1(locked, id3));
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Access denied: %1").arg(locked));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("TagEdit"));
    // This file's mode already allows writing, so the failure comes only when it is opened. The
    // count stays at 1 because the recorder still holds the box for the locked file.
    EXPECT_FALSE(WriteID3v1(open, id3));
    EXPECT_EQ(boxes.Shown().size(), 1) << "a file that cannot be opened fails without a box";

    TAPETag tag = Record("1");
    EXPECT_FALSE(tag.WriteToFile(TInfoContainer::InFile(locked)));
    EXPECT_EQ(tag.LastError(), QStringLiteral("Can not remove read only attribute."));
    EXPECT_FALSE(tag.WriteToFile(TInfoContainer::InFile(open)));
    // Here the reason is the system's own error text, unlike the fixed message for the locked
    // file.
    EXPECT_TRUE(tag.LastError().contains(QString::fromLocal8Bit(std::strerror(EROFS)))) << tag.LastError().toStdString();
    EXPECT_FALSE(tag.WriteToFile(open + QStringLiteral(".pmdata"))) << "no side file can be made there";
    EXPECT_FALSE(QFile::exists(open + QStringLiteral(".pmdata")));
    EXPECT_FALSE(TAPETag().RemoveTagFromFile(TInfoContainer::InFile(open)));
    EXPECT_EQ(test::ReadFileBytes(locked), audio);
    EXPECT_EQ(test::ReadFileBytes(open), audio);
}

// A full disk during a tag write: the write fails with a reason and the file
// keeps its audio and its old tag, byte for byte.
TEST_F(InfoContainerTest, AFullDiskLeavesTheFileAsItWas)
{
    ScopedMount tmpfs(dir.filePath(QStringLiteral("small")), "tmpfs", "size=64k");
    REQUIRE_MOUNT(tmpfs);
    const QString folder = dir.filePath(QStringLiteral("small"));
    const QString track = Audio(folder, QStringLiteral("song.mp3"));
    TAPETag tag = Record("old");
    ASSERT_TRUE(tag.WriteToFile(track));
    // The file fills one 4096-byte page exactly, so even a 128-byte trailer needs a new page. The
    // track, at 2081 bytes, still has slack in its page and couldn't show this.
    const QString pageSized = folder + QStringLiteral("/page.mp3");
    ASSERT_TRUE(test::WriteFileBytes(pageSized, QByteArray(4096, 'p')));
    // Fill the disk.
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // The flush matters: without it QFile keeps small writes in its buffer, and the full disk
    // would not show up at the write that hits it.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    const QByteArray before = test::ReadFileBytes(track);

    // The start of this tag could still fit in the slack of the track's last page, so a writer
    // that stops halfway would change the file. The byte comparison below catches that.
    tag.EditField(QByteArray("Lyrics"), QByteArray(60000, 'l'));
    EXPECT_FALSE(tag.WriteToFile(track));
    EXPECT_FALSE(tag.LastError().isEmpty());
    EXPECT_EQ(test::ReadFileBytes(track), before);

    // A trailer that needs a new block of the disk.
    TID3v1Tag id3{};
    std::memcpy(id3.data(), "TAG", 3);
    // Running out of space during the write throws, whereas a file that can't be opened makes the
    // same function return false.
    EXPECT_THROW(WriteID3v1(pageSized, id3), ETagFileError);
    EXPECT_EQ(test::ReadFileBytes(pageSized), QByteArray(4096, 'p'));
}

// Only regular files hold tags: a FIFO named like a track or a side file is
// refused at once, as a missing file is, by every reader and writer of the
// tag formats, and never waited on.
TEST_F(InfoContainerTest, AFifoIsRefusedAtOnceAsAMissingFile)
{
    test::TestFifo track(dir.filePath(QStringLiteral("track.mp3")));
    test::TestFifo side(dir.filePath(QStringLiteral("other.mp3.pmdata")));
    ASSERT_TRUE(track.Made() && side.Made());
    test::MessageBoxRecorder boxes;

    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result; // what a missing file gives
    };
    // Each write case works on its own copy of this tag, so no call can affect the next.
    TAPETag writer;
    writer.EditField(QStringLiteral("Title"), QStringLiteral("x"));
    const Case cases[] = {
        {"ID3v1 read", [&] { TID3v1Tag t{}; return ReadID3v1(track.Path(), t); }, false},
        {"ID3v1 write", [&] { TID3v1Tag t{}; t[0] = 'T'; t[1] = 'A'; t[2] = 'G'; return WriteID3v1(track.Path(), t); },
         false},
        {"APEv2 read", [&] { return TAPETag().ReadFromFile(TInfoContainer::InFile(track.Path())); }, false},
        {"APEv2 write", [&] { return TAPETag(writer).WriteToFile(TInfoContainer::InFile(track.Path())); }, false},
        {"APEv2 removal", [&] { return TAPETag().RemoveTagFromFile(TInfoContainer::InFile(track.Path())); }, false},
        // An info container that is missing reads as empty; it cannot be made.
        {"side file read", [&] { return TAPETag().ReadFromFile(side.Path()); }, true},
        {"side file write", [&] { return TAPETag(writer).WriteToFile(side.Path()); }, false},
        {"attribute read", [&] { return TAPETag().ReadFromFile(track.Path() + QStringLiteral(":pelomarinfo")); }, true},
        {"attribute write",
         [&] { return TAPETag(writer).WriteToFile(track.Path() + QStringLiteral(":pelomarinfo")); }, false},
    };
    for (const Case& c : cases) {
        // Starts as the wrong answer, so a call that never finishes can't pass by chance.
        bool result = !c.result;
        // A plain open of a FIFO blocks until the other end is opened, so the call runs under a
        // guard that reports a wait instead of hanging the test.
        EXPECT_TRUE(track.FinishBefore({[&] { result = c.call(); }})) << c.what << " waited on the FIFO";
        EXPECT_EQ(result, c.result) << c.what;
    }
    // The ID3v1 writer says so as it does for a missing file (from its
    // thread the box goes through the main thread).
    ASSERT_TRUE(test::WaitUntil([&] { return !boxes.Shown().isEmpty(); }));
    // One box for the whole table: only the ID3v1 writer shows one, while the other calls report
    // through their results.
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Error: file %1 not found!").arg(track.Path()));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("TagEdit"));
}

} // namespace
