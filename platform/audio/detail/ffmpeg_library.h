#pragma once
// FfmpegCalls and Ffmpeg(): the calls of FFmpeg's container and decoder
// libraries (libavformat, libavcodec), loaded the first time a file or a
// stream is opened rather than when the program starts. With what they load
// in turn they are about a hundred shared libraries, whose loading is most of
// a program's start on a busy machine, and recording a sound card, JACK or
// PulseAudio never needs them. libavutil and libswresample (the mixer's
// resampler) stay linked. The libraries loaded are those of the headers this
// was built with: their major versions name them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace kelvoro::audio {

struct FfmpegCalls {
    decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
    decltype(&::avformat_open_input) avformat_open_input = nullptr;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
    decltype(&::avformat_close_input) avformat_close_input = nullptr;
    decltype(&::avformat_seek_file) avformat_seek_file = nullptr;
    decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
    decltype(&::avio_context_free) avio_context_free = nullptr;
    decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
    decltype(&::av_read_frame) av_read_frame = nullptr;
    decltype(&::av_seek_frame) av_seek_frame = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
    decltype(&::avcodec_descriptor_get) avcodec_descriptor_get = nullptr;
    decltype(&::av_get_bits_per_sample) av_get_bits_per_sample = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::av_packet_get_side_data) av_packet_get_side_data = nullptr;
    decltype(&::av_packet_unpack_dictionary) av_packet_unpack_dictionary = nullptr;
};

// The calls, loaded by the first caller (once; any thread). Null when the
// libraries or one of the calls cannot be loaded; FfmpegLoadError() then
// says why.
const FfmpegCalls* Ffmpeg();
std::string FfmpegLoadError();

} // namespace kelvoro::audio
