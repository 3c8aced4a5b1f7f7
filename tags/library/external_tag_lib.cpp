/*
 * Carries tag calls to a helper process and brings the results back. The constructor puts plain
 * functions into the loader's pointers; those that read or write tags or read properties go
 * through WithHelper, which locks, finds the current loader and has the helper checked or started.
 * Exchange then sends one numbered frame and waits for an Accept and a Reply with the same number,
 * and the caller unpacks the records by position. The descriptor, the id counter and the child
 * process are shared state with no lock of their own, so everything relies on WithHelper's lock.
 * Failures come back as -1.
 */
#include "tags/library/external_tag_lib.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/settings/data_folders.h"
#include "platform/os/process.h"
#include "platform/taglib/bstr.h"
#include "platform/taglib/helper_protocol.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace kelvoro {

// Locked in WithHelper and nowhere deeper; Exchange and THelperProcess expect it to be held, and
// locking it again there would deadlock.
std::mutex ExternalTagLibLock;

namespace {

using taglib::FrameKind;

constexpr char kPlaceholder[] = "WNDHANDLE";
// The descriptor number the helper's end of the socket gets.
constexpr int kHelperFd = 3;
// How long a helper whose connection was closed may take to end by itself.
constexpr int kEndGraceMs = 500;

using Steady = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 1.9 ms left gives 1. A deadline that has passed gives 0,
// not a negative timeout.
int MsLeft(Steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Null when another kind of loader is installed. GetTagLoader throws when there is none, and
// WithHelper turns both cases into -1.
TTagLibExternal* Self()
{
    return dynamic_cast<TTagLibExternal*>(GetTagLoader());
}

// Runs one request's body under ExternalTagLibLock with the loader whose
// helper answers; -1 when it does not, or on any failure.
template <class Body>
int32_t WithHelper(Body body) noexcept
{
    // The functions calling this are noexcept, so an exception that got past here, such as a
    // failed allocation, would end the program.
    try {
        // Held from the ping to the last answer, so that two threads cannot mix their frames on
        // the one socket.
        const std::lock_guard lock(ExternalTagLibLock);
        TTagLibExternal* self = Self();
        if (!self || !self->Helper().CheckProcess())
            return -1;
        return body(*self);
    } catch (...) {
        return -1;
    }
}

// Counts up to the terminating zero, so s must not be null; the callers check the file name first.
std::u16string_view View(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return {s, n};
}

// The length comes from the string itself, which keeps embedded zeros. A null variable and a null
// string both give empty text.
std::u16string_view View(const taglib::BSTR* variable)
{
    if (!variable || !*variable)
        return {};
    return {*variable, taglib::SysStringLen(*variable)};
}

// A year or track number from the helper: 0 unless it is a number from 0 to
// 2147483647.
uint64_t NumberFromHelper(std::string_view record)
{
    // Read as 64 bits, so a number too large for 32 bits is recognised and becomes 0 instead of
    // wrapping.
    const int64_t v = taglib::RecordNumber(taglib::RecordText(record));
    return v > 0 && v <= INT32_MAX ? static_cast<uint64_t>(v) : 0;
}

int32_t ExternalReadTag(const char16_t* fn, taglib::TTaggerData* data) noexcept
{
    if (!fn || !data)
        return -1;
    return WithHelper([fn, data](TTagLibExternal& self) -> int32_t {
        // The picture wish is one bit in the request code; the reply must have the same number of
        // records either way.
        const int32_t code = data->need_picture != 0 ? taglib::kRequestReadTag | taglib::kRequestPictureBit
                                                     : taglib::kRequestReadTag;
        std::string reply;
        std::vector<std::string_view> records;
        // The count has to match exactly, because the code below takes records by fixed index.
        if (!self.Exchange(code, taglib::FileNameData(View(fn)), reply) || reply.empty() ||
            !taglib::SplitRecords(reply, records) || records.size() != taglib::kReadTagRecords)
            return -1;

        // Record order: artist, album, title, genre, comment, year, track
        // gain, album gain, track number, publisher, album artist, lyrics,
        // composer, copyright, tempo, picture.
        taglib::BSTR* const targets[] = {data->artist, data->album, data->title, data->genre, data->comment,
                                         nullptr, data->replaygain_t, data->replaygain_a, nullptr,
                                         data->publisher, data->albumartist, data->lyrics, data->composer,
                                         data->copyright, data->bpm, data->picture_data};
        // All strings are made before the first one is stored, so a failed allocation halfway
        // leaves the caller's pointers untouched. The entries not yet made are null, and freeing
        // them does nothing.
        std::array<taglib::BSTR, taglib::kReadTagRecords> made{};
        for (size_t i = 0; i < records.size(); ++i) {
            // Null means either a field the caller did not ask for or one of the two numbers,
            // which are stored further down.
            if (!targets[i])
                continue;
            // Copied by byte count, not by characters, so a picture with an odd number of bytes
            // keeps its last one.
            made[i] = taglib::SysAllocStringByteLen(records[i].data(), records[i].size());
            if (!made[i]) {
                for (taglib::BSTR s : made)
                    taglib::SysFreeString(s);
                return -1;
            }
        }
        for (size_t i = 0; i < records.size(); ++i) {
            // Ownership passes to the caller here. The old value of a target is overwritten
            // without being freed, so callers should start with null pointers.
            if (targets[i])
                *targets[i] = made[i];
        }
        if (data->year)
            *data->year = NumberFromHelper(records[5]);
        if (data->tracknumber)
            *data->tracknumber = NumberFromHelper(records[8]);
        return 0;
    });
}

int32_t ExternalWriteTag(const char16_t* fn, taglib::TTaggerData* data) noexcept
{
    if (!fn || !data)
        return -1;
    return WithHelper([fn, data](TTagLibExternal& self) -> int32_t {
        std::string request;
        taglib::AppendTextRecord(request, View(fn));
        for (const taglib::BSTR* field : {data->artist, data->album, data->title, data->genre, data->comment})
            taglib::AppendTextRecord(request, View(field));
        // A missing number is sent as 0 and not left out, which would shift the records after it.
        taglib::AppendTextRecord(request, taglib::NumberText(data->year ? *data->year : uint64_t(0)));
        taglib::AppendTextRecord(request, taglib::NumberText(data->tracknumber ? *data->tracknumber : uint64_t(0)));
        for (const taglib::BSTR* field : {data->publisher, data->albumartist, data->composer, data->copyright})
            taglib::AppendTextRecord(request, View(field));
        std::string reply;
        std::vector<std::string_view> records;
        if (!self.Exchange(taglib::kRequestWriteTag, request, reply) || !taglib::SplitRecords(reply, records) ||
            records.size() != 1)
            return -1;
        return 0;
    });
}

// Pictures are not written through the helper.
int32_t ExternalWriteArtwork(const char16_t*, const char16_t*) noexcept { return -1; }

int32_t ExternalReadAudioProperties(const char16_t* fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                    int32_t* channels) noexcept
{
    // With a null argument nothing is written. Past this check the outputs are zeroed first, so a
    // failed request leaves zeros and not old values.
    if (!fn || !length || !bitrate || !samplerate || !channels)
        return -1;
    *length = *bitrate = *samplerate = *channels = 0;
    return WithHelper([=](TTagLibExternal& self) -> int32_t {
        std::string reply;
        std::vector<std::string_view> records;
        if (!self.Exchange(taglib::kRequestReadProperties, taglib::FileNameData(View(fn)), reply) ||
            reply.empty() || !taglib::SplitRecords(reply, records) || records.size() != taglib::kReadPropertiesRecords)
            return -1;
        int32_t* const outputs[] = {length, bitrate, samplerate, channels};
        for (size_t i = 0; i < records.size(); ++i) {
            // A value outside the 32-bit range becomes 0 on its own; the other outputs and the
            // success code are not affected.
            const int64_t v = taglib::RecordNumber(taglib::RecordText(records[i]));
            *outputs[i] = v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
        }
        return 0;
    });
}

// Gives the loader a pointer that can be called; the code page is not passed on to the helper.
void ExternalSetCodePage(uint32_t) noexcept {}

} // namespace

// ---- THelperProcess ---------------------------------------------------------

THelperProcess::THelperProcess(std::vector<std::string> argv, TClock& clock, const THelperTimings& timings)
    : FArgv(std::move(argv)), FClock(clock), FTimings(timings), FChild(std::make_unique<os::ChildProcess>())
{
    // An argument "x=WNDHANDLE" becomes "x=3". Searching from the start again after each
    // replacement still ends, since the inserted digit cannot be part of a new match.
    const std::string_view placeholder(kPlaceholder);
    for (std::string& arg : FArgv) {
        for (size_t at = arg.find(placeholder); at != std::string::npos; at = arg.find(placeholder))
            arg = arg.substr(0, at) + std::to_string(kHelperFd) + arg.substr(at + placeholder.size());
    }
}

THelperProcess::~THelperProcess() { EndHelper(); }

// 0 covers both a helper that was never started and one that has exited.
pid_t THelperProcess::Pid() const { return FChild->Valid() && !FChild->HasExited() ? FChild->Pid() : 0; }

void THelperProcess::Disconnect()
{
    if (FFd >= 0)
        ::close(FFd);
    // Makes a second call harmless: the system may already have given the old number to another
    // file, which must not be closed here.
    FFd = -1;
}

void THelperProcess::EndHelper()
{
    // Closing comes before waiting because the closed connection is what tells the helper to end;
    // the other way round the grace period would run out for nothing.
    Disconnect();
    if (FChild->Valid()) {
        if (FChild->Wait(kEndGraceMs) == -ETIMEDOUT) {
            FChild->Signal(SIGKILL);
            // SIGKILL cannot be ignored, so the unlimited wait is short, and it collects the exit
            // status so that no zombie stays behind.
            FChild->Wait(-1);
        }
    }
    *FChild = os::ChildProcess();
}

bool THelperProcess::WaitForAnswer(uint32_t kind, uint32_t id, int timeoutMs, std::string& payload)
{
    if (FFd < 0)
        return false;
    // One deadline covers the whole loop, so dropped frames do not extend it: with 450 ms and a
    // stale frame after 300, the next read gets 150.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        taglib::FrameHeader header;
        const int rc = taglib::ReadFrame(FFd, header, payload, MsLeft(deadline));
        // A timeout keeps the connection, because a late answer can still be skipped by its id.
        // Other errors close it.
        if (rc == -ETIMEDOUT)
            return false;
        if (rc < 0) {
            Disconnect();
            return false;
        }
        // The id alone is not enough: the Accept and the Reply of one request share it.
        if (header.kind == kind && header.id == id)
            return true;
        // An answer to an earlier request that gave up waiting: dropped.
    }
}

bool THelperProcess::Ping()
{
    if (FFd < 0)
        return false;
    const uint32_t id = NextId();
    std::string answer;
    // A failed write may have left part of a frame in the stream, after which the helper could no
    // longer find frame borders, so the connection is closed.
    if (const int rc = taglib::WriteFrame(FFd, FrameKind::Ping, id, {}, FTimings.pingMs); rc != 0) {
        DebugLogFmt("Helper ping failed: %d", -rc);
        Disconnect();
        return false;
    }
    if (!WaitForAnswer(static_cast<uint32_t>(FrameKind::Pong), id, FTimings.pingMs, answer)) {
        DebugLogFmt("Helper ping failed: %d", ETIMEDOUT);
        return false;
    }
    int32_t value = 0;
    if (!taglib::ReadInt32(answer, 0, value) || value != 1) {
        DebugLogFmt("Helper ping wrong answer: %s", FArgv.empty() ? "" : FArgv[0].c_str());
        return false;
    }
    return true;
}

bool THelperProcess::Start()
{
    int sv[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the helper gets its
    // end through passFd.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    os::SpawnOptions options;
    options.in = os::StdStream::Null;
    options.out = os::StdStream::Null;
    options.passFd = sv[1];
    options.searchPath = false;
    DebugLogFmt("Starting helper: %s", FArgv.empty() ? "" : FArgv[0].c_str());
    // Our copy of the helper's end is closed right after this in either case. Left open, it would
    // hide the end of the helper from reads on sv[0].
    const int rc = os::Spawn(FArgv, options, *FChild);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        return false;
    }
    // FFd must be -1 by now or a descriptor would leak; CheckProcess disconnects first whenever
    // there is a child.
    FFd = sv[0];
    std::string payload;
    // The announcement has id 0, while NextId starts at 1. After a timeout the child and the
    // socket stay, so a slow starter can still answer a later ping.
    return WaitForAnswer(static_cast<uint32_t>(FrameKind::Announce), 0, FTimings.startMs, payload);
}

bool THelperProcess::CheckProcess()
{
    bool ok = Ping();
    // With a start recorded at 10000 and a throttle of 5000, a failed ping at 15000 just returns
    // false, and one at 15001 restarts the helper.
    if (!ok && (!FLaunchedOnce || FClock.TickMs() - FHelperLaunched > FTimings.restartThrottleMs)) {
        if (FChild->Valid()) {
            Disconnect();
            FChild->Signal(SIGKILL);
            FChild->Wait(-1);
            *FChild = os::ChildProcess();
        }
        ok = Start();
        // Recorded after a failed start too, so a helper that cannot run is not launched again on
        // every request.
        FLaunchedOnce = true;
        FHelperLaunched = FClock.TickMs();
    }
    return ok;
}

// ---- TTagLibExternal --------------------------------------------------------

TTagLibExternal::TTagLibExternal(const QString& helperPath, TClock& clock, const THelperTimings& timings)
    : FHelper({QFile::encodeName(helperPath.isEmpty()
                                     ? JoinPath(ProgramFolder, QString::fromLatin1(taglib::kHelperFileName))
                                     : helperPath)
                   .toStdString(),
               "--info", kPlaceholder},
              clock, timings)
{
    // Nothing is started here. The functions find their object through GetTagLoader, so this
    // loader works only once it is installed as the current one.
    ReadTag = &ExternalReadTag;
    WriteTag = &ExternalWriteTag;
    WriteArtwork = &ExternalWriteArtwork;
    ReadAudioProperties = &ExternalReadAudioProperties;
    SetCodePage = &ExternalSetCodePage;
}

TTagLibExternal::~TTagLibExternal() = default;

bool TTagLibExternal::Exchange(int32_t code, std::string_view data, std::string& reply)
{
    const int fd = FHelper.Fd();
    if (fd < 0)
        return false;
    const uint32_t id = FHelper.NextId();
    std::string request;
    taglib::AppendInt32(request, code);
    request.append(data);
    const THelperTimings& timings = FHelper.Timings();
    // Sending, acceptance and reply have separate limits; with the defaults an exchange can take
    // about 350 + 450 + 500 = 1300 ms.
    if (const int rc = taglib::WriteFrame(fd, FrameKind::Request, id, request, timings.sendMs); rc != 0) {
        DebugLogFmt("SendRequest Failed: %d", -rc);
        FHelper.Disconnect();
        return false;
    }
    std::string accepted;
    int32_t answer = -1;
    if (!FHelper.WaitForAnswer(static_cast<uint32_t>(FrameKind::Accept), id, timings.acceptMs, accepted) ||
        !taglib::ReadInt32(accepted, 0, answer) || answer != 0)
        return false;
    return FHelper.WaitForAnswer(static_cast<uint32_t>(FrameKind::Reply), id, timings.replyMs, reply);
}

} // namespace kelvoro
