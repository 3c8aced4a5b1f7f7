#include "platform/audio/backends/pulse/pulse_connection.h"

#include "platform/audio/audio_errors.h"

namespace kelvoro::audio::backend::pulse {

Connection::~Connection() { Close(); }

void Connection::OnContextState(pa_context* c, void* self)
{
    static_cast<Connection*>(self)->Signal();
}

bool Connection::Good() const
{
    return ctx_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
}

std::string Connection::LastErrorText() const
{
    return ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "no connection";
}

bool Connection::Open(const char* clientName, int* code, std::string* message)
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        *code = AUDIO_ERROR_MEM;
        *message = "cannot create the sound server loop";
        return false;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kelvoro");
    ctx_ = pa_context_new_with_proplist(api, clientName, props);
    pa_proplist_free(props);
    if (!ctx_) {
        *code = AUDIO_ERROR_MEM;
        *message = "cannot create the sound server context";
        Close();
        return false;
    }
    pa_context_set_state_callback(ctx_, &Connection::OnContextState, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        *code = AUDIO_ERROR_INIT;
        *message = "cannot start the sound server loop";
        Close();
        return false;
    }
    Lock();
    bool ok = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        pa_context_state_t s = pa_context_get_state(ctx_);
        if (s == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(s)) {
            ok = false;
            break;
        }
        Wait();
    }
    if (!ok) {
        *code = AUDIO_ERROR_DRIVER;
        *message = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(ctx_));
    }
    Unlock();
    if (!ok)
        Close();
    return ok;
}

void Connection::Close()
{
    if (loop_)
        pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

int MapPaError(int paError)
{
    switch (paError) {
    case PA_ERR_NOENTITY:
        return AUDIO_ERROR_DEVICE;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return AUDIO_ERROR_DENIED;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
        return AUDIO_ERROR_FORMAT;
    case PA_ERR_BUSY:
        return AUDIO_ERROR_BUSY;
    case PA_ERR_TIMEOUT:
        return AUDIO_ERROR_TIMEOUT;
    case PA_ERR_KILLED:
        return AUDIO_ERROR_DEVICE;
    default:
        return AUDIO_ERROR_DRIVER;
    }
}

pa_stream* Connection::NewFloatStream(const char* name, int rate, int channels, int* code)
{
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
    sampleSpec.rate = uint32_t(rate);
    sampleSpec.channels = uint8_t(channels);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(ctx_, name, &sampleSpec, &map);
    if (!stream)
        *code = MapPaError(pa_context_errno(ctx_));
    return stream;
}

bool Connection::WaitUntilReady(pa_stream* stream, int* code)
{
    for (;;) {
        const pa_stream_state_t s = pa_stream_get_state(stream);
        if (s == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(s)) {
            *code = MapPaError(pa_context_errno(ctx_));
            return false;
        }
        Wait();
    }
}

void Connection::ReleaseStream(pa_stream*& stream)
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

} // namespace kelvoro::audio::backend::pulse
