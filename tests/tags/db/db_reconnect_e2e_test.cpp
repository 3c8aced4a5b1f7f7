// The server check of the track database against the MariaDB server of
// scripts/test-services, reached through a small proxy of the test's own
// that can cut the connections and swallow new ones (a server that accepts
// but never answers): the check and its login run on the module's worker,
// and no other thread waits for that login. Then the server itself is
// stopped and started again while three threads keep working.
#include "tags/db/mariadb_connection.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"
#include "tests/tags/db/track_db_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kelvoro::test {
namespace {

// Forwards TCP connections to the server, or (swallowing) accepts them and
// never answers. Cut closes every connection it carries.
class TcpProxy {
public:
    explicit TcpProxy(unsigned target) : target_(target)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpProxy()
    {
        stop_ = true;
        thread_.join();
        Cut();
        ::close(listen_);
    }
    unsigned Port() const { return port_; }
    void SetSwallowing(bool on) { swallow_ = on; }
    void Cut() { cut_ = true; while (cut_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
    int Swallowed() const { return swallowed_; }

private:
    struct Pair {
        int client;
        int server; // -1: swallowed
    };

    void Run()
    {
        while (!stop_) {
            if (cut_) {
                for (const Pair& p : pairs_) {
                    ::close(p.client);
                    if (p.server >= 0)
                        ::close(p.server);
                }
                pairs_.clear();
                cut_ = false;
            }
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, short(p.server >= 0 ? POLLIN : 0), 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            // Only the pairs that were polled; a new one waits for the next round.
            for (size_t i = 0; 1 + 2 * i < fds.size(); ++i) {
                const Pair p = pairs_[i];
                const bool closed = (fds[1 + 2 * i].revents & POLLIN && !Relay(p.client, p.server)) ||
                                    (p.server >= 0 && fds[2 + 2 * i].revents & POLLIN && !Relay(p.server, p.client));
                if (closed) {
                    ::close(p.client);
                    if (p.server >= 0)
                        ::close(p.server);
                    pairs_.erase(pairs_.begin() + long(i));
                    break;
                }
            }
            if (fds[0].revents & POLLIN)
                Accept();
        }
    }

    void Accept()
    {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        if (swallow_) {
            pairs_.push_back({client, -1});
            ++swallowed_;
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(target_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        pairs_.push_back({client, server});
    }

    // Copies what is there; false when the side ended (or, swallowing,
    // always true: what a swallowed client sends is read and dropped).
    static bool Relay(int from, int to)
    {
        char buffer[65536];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        if (to < 0)
            return true;
        return ::send(to, buffer, size_t(n), MSG_NOSIGNAL) == n;
    }

    unsigned target_;
    int listen_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> swallow_{false};
    std::atomic<bool> cut_{false};
    std::atomic<int> swallowed_{0};
    std::vector<Pair> pairs_;
    std::thread thread_;
};

bool HasNotice(const QString& text)
{
    return NoticeLog::Infos().contains(text);
}

bool Services(const char* command)
{
    QProcess p;
    p.start(SourceDir() + QStringLiteral("/scripts/test-services"), {QString::fromLatin1(command)});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

class ReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        account = ReadMariaDBAccount();
        ASSERT_TRUE(account.Valid()) << "no MariaDB test account (scripts/test-services start mariadb)";
        NoticeLog::Clear();
        dbName = QStringLiteral("kvreconnect_%1").arg(QCoreApplication::applicationPid());
    }
    void TearDown() override
    {
        Services("start-mariadb");
        try {
            TMariaDBConnection admin({QStringLiteral("127.0.0.1"), account.port, account.user, account.password});
            admin.Open();
            admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(dbName));
        } catch (const EDatabaseError&) {
        }
    }

    // Connects the module straight to the server, its notices collected.
    void ConnectToServer(TdmSQLite& db)
    {
        db.SetOnError(&NoticeLog::Handler);
        db.SetMySQLPort(account.port);
        db.Connect(QStringLiteral("127.0.0.1"), account.user, account.password, dbName);
    }

    // Moves the test clock past the next check and waits for the check to
    // have run (its notice or its success).
    void NextCheck(TTestClock& clock) { clock.Advance(15000); }

    MariaDBAccount account;
    QString dbName;
};

TEST_F(ReconnectTest, TheLoginAfterALostServerRunsOnTheModulesWorker)
{
    TcpProxy proxy(account.port);
    TTestClock clock;
    TdmSQLite db(nullptr, clock);
    db.SetOnError(&NoticeLog::Handler);
    db.SetMySQLPort(proxy.Port());
    db.Connect(QStringLiteral("127.0.0.1"), account.user, account.password, dbName);
    ASSERT_TRUE(db.PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
    const std::int64_t id = db.GetTrackId(QStringLiteral("/a.mp3"), true);

    // The server stops answering: its connections end, new ones hang.
    proxy.SetSwallowing(true);
    proxy.Cut();
    NextCheck(clock);
    ASSERT_TRUE(WaitUntil([&] { return proxy.Swallowed() >= 1; }))
        << "the check logs in again after the lost connection";
    EXPECT_TRUE(HasNotice(QStringLiteral("Ping failed; reconnecting [cid=1]")));
    EXPECT_FALSE(db.PingResult());

    // While that login hangs, calls on this thread return at once: the
    // database is unavailable, so they do nothing.
    TPlaylistEntry e;
    bool valid = true;
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/a.mp3"), false), 0);
    EXPECT_FALSE(db.GetTrackParams(id, e, valid));
    EXPECT_EQ(db.CacheGet(QStringLiteral("/a.mp3"), id, e), TCacheItem());
    EXPECT_FALSE(db.SetTrackParams(id, e));
    EXPECT_EQ(proxy.Swallowed(), 1);
    EXPECT_FALSE(HasNotice(QStringLiteral("Connected [cid=2]"))) << "the calls did not wait for the login";

    // The hanging login gives up (5 s); the server answers again; the next
    // check logs in, the one after it finds the database available.
    proxy.SetSwallowing(false);
    ASSERT_TRUE(WaitUntil([&] {
        return NoticeLog::Errors().filter(QStringLiteral("/ConnectDatabase)")).size() >= 1;
    }, std::chrono::seconds(30)));
    NextCheck(clock);
    ASSERT_TRUE(WaitUntil([&] { return HasNotice(QStringLiteral("Connected [cid=2]")); }));
    EXPECT_FALSE(db.PingResult()) << "available again only after the next check";
    NextCheck(clock);
    ASSERT_TRUE(WaitUntil([&] { return db.PingResult(); }));
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/a.mp3"), false), id);
}

// Disconnect closes the connection but not the check: its next round logs
// in again, and the round after it finds the database available.
TEST_F(ReconnectTest, AfterDisconnectTheCheckLogsInAgain)
{
    TTestClock clock;
    TdmSQLite db(nullptr, clock);
    ConnectToServer(db);
    ASSERT_TRUE(db.PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
    const std::int64_t id = db.GetTrackId(QStringLiteral("/a.mp3"), true);
    db.Disconnect();
    EXPECT_TRUE(HasNotice(QStringLiteral("Disconnected [cid=1]")));
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/a.mp3"), false), 0) << "nothing runs while the connection is closed";
    NextCheck(clock);
    ASSERT_TRUE(WaitUntil([&] { return HasNotice(QStringLiteral("Connected [cid=2]")); }));
    EXPECT_TRUE(HasNotice(QStringLiteral("Ping failed; reconnecting [cid=1]")));
    NextCheck(clock);
    ASSERT_TRUE(WaitUntil([&] { return db.PingResult(); }));
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/a.mp3"), false), id);
}

TEST_F(ReconnectTest, TheModuleEndsAfterTheLoginInProgress)
{
    TcpProxy proxy(account.port);
    TTestClock clock;
    auto db = std::make_unique<TdmSQLite>(nullptr, clock);
    db->SetOnError(&NoticeLog::Handler);
    db->SetMySQLPort(proxy.Port());
    db->Connect(QStringLiteral("127.0.0.1"), account.user, account.password, dbName);
    ASSERT_TRUE(db->PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
    proxy.SetSwallowing(true);
    proxy.Cut();
    NextCheck(clock);
    ASSERT_TRUE(WaitUntil([&] { return proxy.Swallowed() >= 1; }));
    ASSERT_TRUE(NoticeLog::Errors().filter(QStringLiteral("/ConnectDatabase)")).isEmpty()) << "the login hangs";
    // The module waits for its worker's login to give up before it goes:
    // its report arrives while the module still exists, none after it.
    db.reset();
    EXPECT_EQ(NoticeLog::Errors().filter(QStringLiteral("/ConnectDatabase)")).size(), 1);
}

TEST_F(ReconnectTest, AServerStoppedAndStartedWhileThreeThreadsWork)
{
    TTestClock clock;
    TdmSQLite db(nullptr, clock);
    ConnectToServer(db);
    ASSERT_TRUE(db.PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();

    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                const QString fn = QStringLiteral("/w%1/%2.mp3").arg(w).arg(i % 50);
                const std::int64_t id = db.GetTrackId(fn, true);
                TPlaylistEntry e;
                e.PlayCount = i;
                db.SetTrackParams(id, e);
                e.Title = fn;
                db.CacheSet(fn, id, e, crTag);
                ++done;
            }
        });
    }
    // This thread's own calls, timed: the longest one while the server is
    // away (from its stop until the database is available again) is the
    // figure to watch; before and after it, a call may wait for the turns
    // of the three workers queued before it.
    enum Phase { Up, Outage, UpAgain };
    Phase phase = Up;
    qint64 longestNs[3] = {0, 0, 0};
    const auto timed = [&](const std::function<void()>& call) {
        QElapsedTimer t;
        t.start();
        call();
        longestNs[phase] = std::max(longestNs[phase], t.nsecsElapsed());
    };
    const auto work = [&] {
        TPlaylistEntry e;
        timed([&] { db.CacheGet(QStringLiteral("/w0/1.mp3"), -1, e); });
        timed([&] { db.GetTrackId(QStringLiteral("/main.mp3"), true); });
    };
    const auto workUntil = [&](const std::function<bool()>& pred) {
        return WaitUntil([&] {
            work();
            return pred();
        }, std::chrono::seconds(60));
    };

    ASSERT_TRUE(workUntil([&] { return done > 30; }));
    phase = Outage;
    ASSERT_TRUE(Services("stop-mariadb"));
    NextCheck(clock);
    ASSERT_TRUE(workUntil([&] { return !db.PingResult(); }));
    ASSERT_TRUE(Services("start-mariadb"));
    // Checks until one has logged in again, then the next one finds it.
    ASSERT_TRUE(workUntil([&] {
        if (HasNotice(QStringLiteral("Connected [cid=2]")))
            return true;
        NextCheck(clock);
        return false;
    }));
    NextCheck(clock);
    ASSERT_TRUE(workUntil([&] { return db.PingResult(); }));
    phase = UpAgain;
    const int before = done;
    ASSERT_TRUE(workUntil([&] { return done > before + 30; })) << "the workers go on after the outage";
    stop = true;
    for (std::thread& t : workers)
        t.join();
    RecordProperty("main_thread_longest_call_in_outage_ms", std::to_string(longestNs[Outage] / 1000000));
    std::printf("the main thread's longest call: during the outage %.1f ms; with the server up (three busy "
                "workers) %.1f ms before and %.1f ms after it\n",
                double(longestNs[Outage]) / 1e6, double(longestNs[Up]) / 1e6, double(longestNs[UpAgain]) / 1e6);
    TPlaylistEntry e;
    bool valid = false;
    ASSERT_TRUE(db.GetTrackParams(db.GetTrackId(QStringLiteral("/w1/3.mp3"), false), e, valid));
    EXPECT_TRUE(valid);
}

} // namespace
} // namespace kelvoro::test
