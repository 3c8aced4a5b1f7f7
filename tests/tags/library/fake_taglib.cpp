/*
 * Exports the C functions of a tag library, which answer from one global state and record their
 * arguments in it. A test fetches that state through FakeTagLibControl, sets the answers, makes
 * its calls through the loader and then reads back the counters and last values. Nothing here
 * resets the state or locks it, so the test has to clear it first.
 */
#include "tests/tags/library/fake_taglib.h"

#include "platform/taglib/bstr.h"

using namespace kelvoro::taglib;

namespace {

FakeTagLibState gState;

// An empty text is handed out as a null string, so readers meet both null and allocated strings.
BSTR Make(const std::u16string& s) { return s.empty() ? nullptr : SysAllocStringLen(s.data(), s.size()); }

std::u16string Text(const BSTR* v) { return v && *v ? std::u16string(*v, SysStringLen(*v)) : std::u16string(); }

} // namespace

extern "C" {

__attribute__((visibility("default"))) FakeTagLibState* FakeTagLibControl() { return &gState; }

__attribute__((visibility("default"))) int32_t ReadTag(const char16_t* fn, TTaggerData* data) noexcept
{
    ++gState.readCalls;
    gState.lastFile = fn;
    // The call is counted, but a failing read returns before it touches any output field.
    if (gState.readResult != 0)
        return gState.readResult;
    *data->artist = Make(gState.artist);
    *data->album = Make(gState.album);
    *data->title = Make(gState.title);
    // Each of these is a separate allocation that the caller has to free.
    for (BSTR* v : {data->genre, data->comment, data->replaygain_t, data->replaygain_a, data->publisher,
                    data->albumartist, data->lyrics, data->composer, data->copyright, data->bpm})
        *v = Make(u"x");
    *data->picture_data = gState.picture.empty() ? nullptr
                                                 : SysAllocStringByteLen(gState.picture.data(), gState.picture.size());
    *data->year = gState.year;
    *data->tracknumber = gState.track;
    return 0;
}

__attribute__((visibility("default"))) int32_t WriteTag(const char16_t* fn, TTaggerData* data) noexcept
{
    ++gState.writeCalls;
    gState.lastFile = fn;
    gState.lastArtist = Text(data->artist);
    gState.lastYear = *data->year;
    gState.lastTrack = *data->tracknumber;
    return 0;
}

#ifndef FAKE_WITHOUT_ARTWORK
__attribute__((visibility("default"))) int32_t WriteArtwork(const char16_t* fn, const char16_t* picture) noexcept
{
    ++gState.artworkCalls;
    gState.lastFile = fn;
    // The pointer is typed as UTF-16 but carries raw bytes, so its length is taken in bytes and
    // zero bytes survive.
    gState.lastPicture.assign(reinterpret_cast<const char*>(picture), SysStringByteLen(picture));
    return 0;
}
#endif

__attribute__((visibility("default"))) int32_t ReadAudioProperties(const char16_t*, int32_t* length, int32_t* bitrate,
                                                                   int32_t* samplerate, int32_t* channels) noexcept
{
    *length = 1000;
    *bitrate = 128;
    *samplerate = 44100;
    *channels = 2;
    return 0;
}

__attribute__((visibility("default"))) void TagLib_SetTagCodePage(uint32_t) noexcept {}

} // extern "C"
