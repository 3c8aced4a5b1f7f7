/*
 * Runs one threaded main loop and one server context, and turns their asynchronous callbacks into
 * calls that wait up to a deadline. Create builds the loop and the context and begins connecting;
 * Open then sleeps in WaitUntil, which Signal wakes from the callbacks. OpenFloatStream adds a
 * stream on top, which its user connects and passes to WaitUntilReady. Teardown runs the other
 * way: stream, loop thread, context, loop. The loop's lock guards the context and streams, while
 * waitLock_ guards just the count of changes.
 */
#include "platform/audio/backends/pulse/pulse_connection.h"

#include "platform/audio/audio_errors.h"

namespace kelvoro::audio::backend::pulse {

Connection::~Connection() { Close(); }

void Connection::OnContextState(pa_context*, void* self)
{
    static_cast<Connection*>(self)->Signal();
}

// Takes waitLock_ alone, never the loop's lock, so a callback that already holds the loop's lock
// can call it. Counting under waitLock_ keeps a change from slipping in between a waiter's test of
// the count and its sleep.
void Connection::Signal()
{
    {
        std::lock_guard<std::mutex> g(waitLock_);
        ++changes_;
    }
    waitCv_.notify_all();
}

bool Connection::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    for (;;) {
        // The count of changes is taken before done() looks. A change that
        // done() misses, because a thread holding no lock of the loop made it
        // while done() looked (a write being interrupted), has counted on
        // from this value and ends the wait below at once; had the count
        // been taken after the look, it would include that change and the
        // wait would last until the next one, for ever on a paused stream.
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(waitLock_);
            seen = changes_;
        }
        if (done())
            return true;
        // The clock is read after done(), so a deadline already past still gets one look, and an
        // answer that came at the last moment counts as success.
        if (Clock::now() >= deadline)
            return false;
        // The loop's thread needs this lock to run the callbacks that signal. waitLock_ is
        // released again before Lock() below: a callback takes the two in the order loop, then
        // waitLock_, and holding them the other way round could deadlock.
        Unlock();
        {
            std::unique_lock<std::mutex> g(waitLock_);
            if (deadline == Clock::time_point::max())
                waitCv_.wait(g, [&] { return changes_ != seen; });
            else
                waitCv_.wait_until(g, deadline, [&] { return changes_ != seen; });
        }
        Lock();
    }
}

bool Connection::Good() const
{
    return ctx_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
}

std::string Connection::LastErrorText() const
{
    return ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "no connection";
}

bool Connection::Create(const char* clientName, pa_context_notify_cb_t onState, void* user, int* code,
                        std::string* message)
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
    // Set before the loop's thread starts, so no lock is needed yet and no change of state goes
    // unheard.
    pa_context_set_state_callback(ctx_, onState, user);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        *code = AUDIO_ERROR_INIT;
        *message = "cannot start the sound server loop";
        Close();
        return false;
    }
    Lock();
    const bool ok = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    if (!ok) {
        *code = AUDIO_ERROR_DRIVER;
        *message = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(ctx_));
    }
    Unlock();
    // Close waits for the loop's thread to end, and that thread may need the lock, so it must come
    // after Unlock. The error text was copied earlier because Close drops the context.
    if (!ok)
        Close();
    return ok;
}

bool Connection::StartOpen(const char* clientName, pa_context_notify_cb_t onState, void* user, int* code,
                           std::string* message)
{
    return Create(clientName, onState, user, code, message);
}

bool Connection::Open(const char* clientName, Clock::time_point deadline, int* code, std::string* message)
{
    if (!Create(clientName, &Connection::OnContextState, this, code, message))
        return false;
    Lock();
    // Connecting, authorizing and setting the name are all good states short of ready, so they
    // keep the wait going; a failed or terminated context ends it at once instead of using up the
    // deadline.
    const bool answered = WaitUntil(
        [this] {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        deadline);
    const bool ok = answered && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    if (!answered) {
        *code = AUDIO_ERROR_TIMEOUT;
        *message = "the sound server did not answer in time";
    } else if (!ok) {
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
    // Once the loop's thread has ended, the context can be taken down without the lock. Its
    // callback is cleared first because disconnecting changes the state and would call the user
    // back. The loop is freed last, as the context uses its API, and the nulled pointers make a
    // second call do nothing.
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

pa_stream* Connection::OpenFloatStream(const char* clientName, const char* streamName, int rate, int channels,
                                       Clock::time_point deadline, pa_context_notify_cb_t onContext, void* user,
                                       int* code)
{
    std::string message;
    if (!Open(clientName, deadline, code, &message))
        return nullptr;
    Lock();
    // From here the context's changes go to the caller's callback instead of OnContextState, so
    // WaitUntil wakes for them only if that callback calls Signal.
    pa_context_set_state_callback(ctx_, onContext, user);
    pa_stream* stream = NewFloatStream(streamName, rate, channels, code);
    Unlock();
    return stream;
}

void Connection::CloseWithStream(pa_stream*& stream)
{
    // After a failed Open there is no loop to lock. The stream has to go while the context still
    // exists.
    if (loop_) {
        Lock();
        ReleaseStream(stream);
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        Unlock();
    }
    Close();
}

// Meant for use after a failed call: any number not listed, PA_OK included, becomes
// AUDIO_ERROR_DRIVER.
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
    // The order files, the mixer's down-mix and JACK users expect; the
    // server maps the device's own order onto it.
    pa_channel_map map;
    // The extending form also fills a map for channel counts without a standard layout, giving the
    // extra channels auxiliary positions.
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_WAVEEX);
    pa_stream* stream = pa_stream_new(ctx_, name, &sampleSpec, &map);
    if (!stream)
        *code = MapPaError(pa_context_errno(ctx_));
    return stream;
}

bool Connection::WaitUntilReady(pa_stream* stream, Clock::time_point deadline, int* code)
{
    // Anything but PA_STREAM_CREATING ends the wait, so the stream must have been connected first;
    // one still unconnected would count as failed.
    const bool answered =
        WaitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, deadline);
    if (!answered) {
        *code = AUDIO_ERROR_TIMEOUT;
        return false;
    }
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        return true;
    *code = MapPaError(pa_context_errno(ctx_));
    return false;
}

void Connection::ReleaseStream(pa_stream*& stream)
{
    if (!stream)
        return;
    // Cleared before disconnecting, so that the owner does not take its own closing for a lost
    // device.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

} // namespace kelvoro::audio::backend::pulse
