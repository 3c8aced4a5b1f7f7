/*
 * Checks that os::OpenRegularFile yields a usable descriptor for a regular file and -ENOENT for
 * other kinds of path. Each test builds its paths in a temporary directory of its own, which is
 * removed when the test ends.
 */
#include "platform/os/file_io.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvoro {
namespace {

// Returns the path in the file system's encoding; the caller must keep the QByteArray alive while
// it uses constData().
QByteArray In(const QTemporaryDir& dir, const char* name)
{
    return QFile::encodeName(dir.filePath(QString::fromLatin1(name)));
}

TEST(OpenRegularFile, OpensOnlyRegularFilesAndNeverWaitsForAWriter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray regular = In(dir, "data.txt");
    const QByteArray fifo = In(dir, "fifo");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    {
        const int fd = ::open(regular.constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(os::WriteAll(fd, "abc", 3));
        ::close(fd);
    }
    // A FIFO with nobody at the other end blocks a plain read-only or write-only open, so it is
    // tried with each access mode. The device, the directory and the missing name share one error:
    // a wrong file type looks the same as no file.
    const struct {
        QByteArray path;
        int flags;
        int expected; // 0: a descriptor
    } cases[] = {
        {regular, 0, 0},
        {regular, O_RDWR, 0},
        {fifo, 0, -ENOENT},
        {fifo, O_RDWR, -ENOENT},
        {fifo, O_WRONLY, -ENOENT},
        {QByteArray("/dev/null"), 0, -ENOENT},
        {QFile::encodeName(dir.path()), 0, -ENOENT},
        {In(dir, "missing"), 0, -ENOENT},
    };
    for (const auto& c : cases) {
        // A blocking open of a FIFO would never come back: run it apart.
        auto result = std::async(std::launch::async, [&] { return os::OpenRegularFile(c.path, c.flags); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.path.constData();
        const int fd = result.get();
        if (c.expected != 0) {
            EXPECT_EQ(fd, c.expected) << c.path.constData();
            continue;
        }
        ASSERT_GE(fd, 0) << c.path.constData();
        // Both flags are checked on the returned descriptor: O_NONBLOCK is a status flag read with
        // F_GETFL, FD_CLOEXEC a descriptor flag read with F_GETFD.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads after the open are plain";
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char buf[4] = {};
        // The buffer has room for one byte more than the file holds, so a result of 3 means the
        // whole content was read from its start.
        EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
        ::close(fd);
    }
}

TEST(OpenRegularFile, ASocketIsRefusedAsMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = In(dir, "sock");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero, which the zeroed addr supplies.
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // Binding creates the socket's entry in the directory; no listen is needed, as only the file
    // type matters here.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(os::OpenRegularFile(path), -ENOENT);
    EXPECT_EQ(os::OpenRegularFile(path, O_WRONLY), -ENOENT);
    ::close(s);
}

} // namespace
} // namespace kelvoro
