/*
 * Fills a table of function pointers from FFmpeg's container and decoder libraries with dlopen and
 * dlsym. The first call of either public function runs the whole load behind a once flag, and both
 * then read the same stored result. Ffmpeg() hands out the table only when every pointer was
 * found; otherwise the reason stays in the stored error.
 */
#include "platform/audio/detail/ffmpeg_library.h"

#include <dlfcn.h>

#include <mutex>

namespace kelvoro::audio {

namespace {

struct Loaded {
    FfmpegCalls calls;
    bool ok = false;
    std::string error;
};

// Records only the first missing name, since later failures leave a filled error alone. The cast
// is unchecked: name and field must belong to the same function.
template <class F> bool Bind(void* library, const char* name, F& field, std::string& error)
{
    field = reinterpret_cast<F>(::dlsym(library, name));
    if (!field && error.empty())
        error = std::string("missing ") + name;
    return field != nullptr;
}

void Load(Loaded& l)
{
    // The libraries stay loaded for the rest of the program's life.
    const std::string codecName = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    // With a major version of 60 in the headers, for example, this gives libavformat.so.60.
    const std::string formatName = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    void* codec = ::dlopen(codecName.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Tried only once the codec library has loaded, so dlerror() below speaks of the library that
    // failed.
    void* format = codec ? ::dlopen(formatName.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!codec || !format) {
        const char* why = ::dlerror();
        l.error = why ? why : "cannot load " + (codec ? formatName : codecName);
        return;
    }
    FfmpegCalls& c = l.calls;
    std::string& e = l.error;
    Bind(format, "avformat_alloc_context", c.avformat_alloc_context, e);
    Bind(format, "avformat_open_input", c.avformat_open_input, e);
    Bind(format, "avformat_find_stream_info", c.avformat_find_stream_info, e);
    Bind(format, "avformat_close_input", c.avformat_close_input, e);
    Bind(format, "avformat_seek_file", c.avformat_seek_file, e);
    Bind(format, "avio_alloc_context", c.avio_alloc_context, e);
    Bind(format, "avio_context_free", c.avio_context_free, e);
    Bind(format, "av_find_best_stream", c.av_find_best_stream, e);
    Bind(format, "av_read_frame", c.av_read_frame, e);
    Bind(format, "av_seek_frame", c.av_seek_frame, e);
    Bind(codec, "avcodec_alloc_context3", c.avcodec_alloc_context3, e);
    Bind(codec, "avcodec_parameters_to_context", c.avcodec_parameters_to_context, e);
    Bind(codec, "avcodec_open2", c.avcodec_open2, e);
    Bind(codec, "avcodec_free_context", c.avcodec_free_context, e);
    Bind(codec, "avcodec_send_packet", c.avcodec_send_packet, e);
    Bind(codec, "avcodec_receive_frame", c.avcodec_receive_frame, e);
    Bind(codec, "avcodec_flush_buffers", c.avcodec_flush_buffers, e);
    Bind(codec, "avcodec_descriptor_get", c.avcodec_descriptor_get, e);
    Bind(codec, "av_get_bits_per_sample", c.av_get_bits_per_sample, e);
    Bind(codec, "av_packet_alloc", c.av_packet_alloc, e);
    Bind(codec, "av_packet_free", c.av_packet_free, e);
    Bind(codec, "av_packet_unref", c.av_packet_unref, e);
    Bind(codec, "av_packet_get_side_data", c.av_packet_get_side_data, e);
    Bind(codec, "av_packet_unpack_dictionary", c.av_packet_unpack_dictionary, e);
    // Each failed Bind leaves the error non-empty, so an empty one means the table is complete.
    l.ok = e.empty();
}

const Loaded& Library()
{
    static Loaded loaded;
    static std::once_flag once;
    // A failed load is kept as well: later calls return the same error and do not try again.
    std::call_once(once, [] { Load(loaded); });
    return loaded;
}

} // namespace

const FfmpegCalls* Ffmpeg()
{
    const Loaded& l = Library();
    return l.ok ? &l.calls : nullptr;
}

std::string FfmpegLoadError()
{
    return Library().error;
}

} // namespace kelvoro::audio
