#pragma once
// TTagLibExternal: the tag library's second loader. Instead of loading the
// library into the program it keeps the helper program (pelomar_helper,
// which hosts the library) running beside it and forwards every call to it
// over a socket pair (wire format: platform/taglib/helper_protocol.h).
//
// THelperProcess starts the helper with an argument list (never a shell),
// handing it one end of a fresh socket pair as descriptor 3 ("--info 3"); no
// other process can reach that connection. The helper is started by the
// first request, restarted by a later one when it stops answering (at most
// once every 5 s on the given clock), and ended with its owner.
//
// A request: lock ExternalTagLibLock (after TaggerLock), check the helper,
// send, wait for the helper's acceptance and then its reply, check the record
// count, unpack. Answers carry their request's id: an answer that comes after
// its request gave up is dropped, never taken for the next one's. Any thread.
#include "core/threads/clock.h"
#include "tags/library/tagger.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro {

namespace os {
class ChildProcess;
}

// The waits of the exchange, in milliseconds.
struct THelperTimings {
    int pingMs = 500;     // the answer to a ping
    int sendMs = 350;     // handing a request to the helper
    int acceptMs = 450;   // the helper's acceptance of a request
    int replyMs = 500;    // the whole reply
    int startMs = 2100;   // the announcement of a freshly started helper
    uint64_t restartThrottleMs = 5000;
};

class THelperProcess {
public:
    // argv: the helper and its arguments; "WNDHANDLE" in an argument is
    // replaced by the descriptor number of the helper's end of the socket.
    THelperProcess(std::vector<std::string> argv, TClock& clock, const THelperTimings& timings);
    // Ends the helper: closes its connection (it ends by itself then), and
    // kills it when it has not ended within a moment.
    ~THelperProcess();
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;

    // True when the helper answers a ping with 1 or has just been started and
    // announced itself. A helper that does not answer is ended and started
    // again when the last start is more than restartThrottleMs ago (the first
    // call always starts it). Any thread, holding ExternalTagLibLock (as
    // every call below).
    bool CheckProcess();

    // The connection; -1 when there is none.
    int Fd() const { return FFd; }
    pid_t Pid() const;
    // Drops the connection (after an exchange that left it out of step); the
    // next CheckProcess then counts the helper as not answering.
    void Disconnect();
    // Reads frames until one of the kind with the id comes, dropping any
    // other; false when none came within timeoutMs (the connection is
    // dropped when it went out of step).
    bool WaitForAnswer(uint32_t kind, uint32_t id, int timeoutMs, std::string& payload);
    uint32_t NextId() { return ++FLastId; }
    const THelperTimings& Timings() const { return FTimings; }

private:
    bool Ping();
    bool Start();
    void EndHelper();

    std::vector<std::string> FArgv;
    TClock& FClock;
    THelperTimings FTimings;
    std::unique_ptr<os::ChildProcess> FChild;
    int FFd = -1;
    bool FLaunchedOnce = false;
    uint64_t FHelperLaunched = 0;
    uint32_t FLastId = 0;
};

class TTagLibExternal : public TTagLibLoaderBase {
public:
    // helperPath: the helper program; empty = the program folder's pelomar_helper.
    explicit TTagLibExternal(const QString& helperPath = QString(), TClock& clock = SystemClock(),
                             const THelperTimings& timings = THelperTimings());
    ~TTagLibExternal() override;

    // Sends one request and collects its reply: true when the helper accepted
    // it (answer 0) and the whole reply came in time. The caller holds
    // ExternalTagLibLock and has checked the helper.
    bool Exchange(int32_t code, std::string_view data, std::string& reply);
    // The running helper's process id; 0 when none.
    pid_t HelperPid() const { return FHelper.Pid(); }
    THelperProcess& Helper() { return FHelper; }

private:
    THelperProcess FHelper;
};

// Serialises the requests to the helper; taken after TaggerLock.
extern std::mutex ExternalTagLibLock;

} // namespace kelvoro
