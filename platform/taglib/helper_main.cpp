// pelomar_helper: hosts the tag library for a program that keeps it out of
// its own process. Started as "pelomar_helper --info <fd>", it speaks the
// protocol of platform/taglib/helper_protocol.h on descriptor <fd> (one end
// of a socket pair its owner made), answers one request at a time, and ends
// when its owner closes the connection or ends.
#include "platform/taglib/bstr.h"
#include "platform/taglib/helper_protocol.h"
#include "platform/taglib/taglib_exports.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

using namespace kelvoro::taglib;

namespace {

std::u16string_view View(const BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

std::string ReadTagReply(const std::u16string& fileName, bool withPicture)
{
    BSTR s[tsStringCount] = {};
    uint64_t year = 0;
    uint64_t track = 0;
    TTaggerData data{};
    data.need_picture = withPicture ? -1 : 0;
    PointAtStrings(data, s, &year, &track);
    std::string reply;
    if (ReadTag(fileName.c_str(), &data) != 0)
        return reply;
    for (const int i : {tsArtist, tsAlbum, tsTitle, tsGenre, tsComment})
        AppendTextRecord(reply, View(s[i]));
    AppendTextRecord(reply, NumberText(year));
    AppendTextRecord(reply, View(s[tsReplayGainT]));
    AppendTextRecord(reply, View(s[tsReplayGainA]));
    AppendTextRecord(reply, NumberText(track));
    for (const int i : {tsPublisher, tsAlbumArtist, tsLyrics, tsComposer, tsCopyright, tsBpm})
        AppendTextRecord(reply, View(s[i]));
    AppendRecord(reply, std::string_view(reinterpret_cast<const char*>(s[tsPicture]), SysStringByteLen(s[tsPicture])));
    for (BSTR p : s)
        SysFreeString(p);
    return reply;
}

std::string WriteTagReply(std::string_view data)
{
    std::vector<std::string_view> records;
    if (!SplitRecords(data, records) || records.size() != kWriteTagRecords)
        return {};
    // file name, artist, album, title, genre, comment, year, track number,
    // publisher, album artist, composer, copyright
    std::array<BSTR, kWriteTagRecords> s{};
    bool ok = true;
    for (size_t i = 0; i < records.size() && ok; ++i) {
        const std::u16string text = RecordText(records[i]);
        s[i] = SysAllocStringLen(text.data(), text.size());
        ok = s[i] != nullptr;
    }
    std::string reply;
    if (ok) {
        const int64_t y = RecordNumber(RecordText(records[6]));
        const int64_t t = RecordNumber(RecordText(records[7]));
        uint64_t year = y > 0 ? static_cast<uint64_t>(y) : 0;
        uint64_t track = t > 0 ? static_cast<uint64_t>(t) : 0;
        TTaggerData d{};
        d.artist = &s[1];
        d.album = &s[2];
        d.title = &s[3];
        d.genre = &s[4];
        d.comment = &s[5];
        d.year = &year;
        d.tracknumber = &track;
        d.publisher = &s[8];
        d.albumartist = &s[9];
        d.composer = &s[10];
        d.copyright = &s[11];
        if (WriteTag(s[0], &d) == 0)
            AppendTextRecord(reply, u"0");
    }
    for (BSTR p : s)
        SysFreeString(p);
    return reply;
}

std::string PropertiesReply(const std::u16string& fileName)
{
    int32_t length = 0, bitrate = 0, samplerate = 0, channels = 0;
    std::string reply;
    if (ReadAudioProperties(fileName.c_str(), &length, &bitrate, &samplerate, &channels) != 0)
        return reply;
    for (const int32_t v : {length, bitrate, samplerate, channels})
        AppendTextRecord(reply, NumberText(static_cast<int64_t>(v)));
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--info") != 0) {
        std::fprintf(stderr, "usage: %s --info <descriptor>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long fd = std::strtol(argv[2], &end, 10);
    struct stat st {};
    if (*end != '\0' || fd < 0 || fd > 1024 || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "%s: descriptor %s is not the owner's socket\n", argv[0], argv[2]);
        return 2;
    }
    // The owner's end of the socket closes when the owner ends, however it
    // ends, and the helper then ends too. (No parent-death signal: it would
    // come when the owner's thread that started the helper ends.)
    std::signal(SIGPIPE, SIG_IGN);
    const int sock = static_cast<int>(fd);

    if (WriteFrame(sock, FrameKind::Announce, 0, {}, 1000) != 0)
        return 1;
    std::string payload;
    for (;;) {
        FrameHeader header;
        const int rc = ReadFrame(sock, header, payload, -1);
        if (rc == -EPIPE)
            return 0;
        if (rc != 0)
            return 1;
        std::string answer;
        switch (static_cast<FrameKind>(header.kind)) {
        case FrameKind::Ping:
            AppendInt32(answer, 1);
            WriteFrame(sock, FrameKind::Pong, header.id, answer, -1);
            break;
        case FrameKind::Request: {
            int32_t code = 0;
            const bool known = ReadInt32(payload, 0, code) &&
                               (code == kRequestReadTag || code == (kRequestReadTag | kRequestPictureBit) ||
                                code == kRequestWriteTag || code == kRequestReadProperties);
            AppendInt32(answer, known ? 0 : -1);
            if (WriteFrame(sock, FrameKind::Accept, header.id, answer, -1) != 0)
                return 1;
            if (!known)
                break;
            const std::string_view data = std::string_view(payload).substr(4);
            std::string reply;
            if (code == kRequestWriteTag)
                reply = WriteTagReply(data);
            else if (code == kRequestReadProperties)
                reply = PropertiesReply(FileNameFromData(data));
            else
                reply = ReadTagReply(FileNameFromData(data), (code & kRequestPictureBit) != 0);
            // A reply no frame can carry (a picture near the frame limit) is
            // answered empty, as for a file without a tag: the helper stays
            // and serves the next request.
            if (reply.size() > kMaxFramePayload)
                reply.clear();
            if (WriteFrame(sock, FrameKind::Reply, header.id, reply, -1) != 0)
                return 1;
            break;
        }
        default:
            break; // frames a helper does not take are ignored
        }
    }
}
