// A scripted tag helper for the out-of-process loader's tests. It speaks the
// helper protocol on the descriptor given by "--info" and misbehaves as told:
// KELVORO_FAKE_HELPER_MODE "silent" never announces itself, "pong2" answers
// pings with 2; the file name of a read request picks the reply:
//   records:N   N records        negative   a record claiming -1 bytes
//   split       the reply in pieces with pauses
//   late        the reply 800 ms after the acceptance
//   die         half a reply, then the helper ends
//   refuse      the request is not accepted (answer 3)
// and any other name 16 records whose title is the name. Each start and each
// request is logged to KELVORO_FAKE_HELPER_LOG.
#include "platform/taglib/helper_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

using namespace kelvoro::taglib;

namespace {

void Log(const std::string& line)
{
    if (const char* path = std::getenv("KELVORO_FAKE_HELPER_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

std::string ReadReply(const std::u16string& name, size_t count)
{
    std::string reply;
    for (size_t i = 0; i < count; ++i) {
        if (i == 2)
            AppendTextRecord(reply, name);        // title
        else if (i == 5)
            AppendTextRecord(reply, u"2001");     // year
        else if (i == 8)
            AppendTextRecord(reply, u"-3");       // track number
        else if (i == 15)
            AppendRecord(reply, "\x89PNG");       // picture
        else
            AppendTextRecord(reply, u"x");
    }
    return reply;
}

// A reply frame as bytes, to be written in pieces.
std::string RawReply(uint32_t id, const std::string& reply)
{
    std::string frame;
    AppendInt32(frame, int32_t(FrameKind::Reply));
    AppendInt32(frame, int32_t(id));
    AppendInt32(frame, int32_t(reply.size()));
    return frame + reply;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int fd = std::atoi(argv[2]);
    const std::string mode = std::getenv("KELVORO_FAKE_HELPER_MODE") ? std::getenv("KELVORO_FAKE_HELPER_MODE") : "";
    Log("start");
    if (mode != "silent" && WriteFrame(fd, FrameKind::Announce, 0, {}, 1000) != 0)
        return 1;
    std::string payload;
    for (;;) {
        FrameHeader h;
        if (ReadFrame(fd, h, payload, -1) != 0)
            return 0;
        if (mode == "silent")
            continue;
        std::string answer;
        if (h.kind == uint32_t(FrameKind::Ping)) {
            AppendInt32(answer, mode == "pong2" ? 2 : 1);
            WriteFrame(fd, FrameKind::Pong, h.id, answer, -1);
            continue;
        }
        int32_t code = 0;
        ReadInt32(payload, 0, code);
        const std::string_view data = std::string_view(payload).substr(4);
        const std::u16string name = code == kRequestWriteTag ? u"" : FileNameFromData(data);
        Log("request " + std::to_string(code) + " " + std::string(name.begin(), name.end()));
        AppendInt32(answer, name == u"refuse" ? 3 : 0);
        WriteFrame(fd, FrameKind::Accept, h.id, answer, -1);
        if (name == u"refuse")
            continue;
        std::string reply;
        if (code == kRequestWriteTag) {
            AppendRecord(reply, {});
        } else if (code == kRequestReadProperties) {
            for (const char16_t* v : {u"1000", u"128", u"44100", u"2"})
                AppendTextRecord(reply, v);
        } else if (name.rfind(u"records:", 0) == 0) {
            reply = ReadReply(name, std::stoul(std::string(name.begin() + 8, name.end())));
        } else if (name == u"negative") {
            AppendInt32(reply, -1);
        } else {
            reply = ReadReply(name, 16);
        }
        if (name == u"late")
            Pause(800);
        if (name == u"die") {
            const std::string frame = RawReply(h.id, reply);
            [[maybe_unused]] const ssize_t n = ::write(fd, frame.data(), frame.size() / 2);
            _exit(1);
        }
        if (name == u"split") {
            const std::string frame = RawReply(h.id, reply);
            for (size_t at = 0; at < frame.size(); at += 20) {
                [[maybe_unused]] const ssize_t n = ::write(fd, frame.data() + at, std::min<size_t>(20, frame.size() - at));
                Pause(5);
            }
            continue;
        }
        WriteFrame(fd, FrameKind::Reply, h.id, reply, -1);
    }
}
