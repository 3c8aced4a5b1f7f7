/*
 * Runs external encoder programs behind handles and feeds them samples. LaunchEncoder resolves and
 * starts the program and enters the encoder in the handle table. EncodeStartArgs then ties it to a
 * channel, with a DSP that feeds it and a free sync that stops it, while EncodeStartFed leaves the
 * feeding to EncodeWrite. EncodeStopEx takes the handle out of the table, unhooks any channel and
 * then asks the encoder to stop.
 */
#include "platform/audio/encoder.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/command_line.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/encoder.h"

namespace kelvoro::audio {

namespace {

// Set by the start functions and cleared when they begin. Being per thread, it must be read on the
// thread that made the failed start.
thread_local std::string t_lastMessage;

// Feed takes a count of floats over all channels, not bytes or frames: 4096 bytes are 1024
// samples.
void EncoderDsp(Handle, Handle, float* buffer, uint32_t length, void* user)
{
    static_cast<Encoder*>(user)->Feed(buffer, length / sizeof(float));
}

// user carries the handle value, not a pointer, so an encoder that was already stopped is simply
// not found.
void EncoderChannelFreed(Handle, Handle, uint32_t, void* user)
{
    // The channel is going away: so does its encoder, after handing on what
    // it has queued (stopping never waits here).
    EncodeStopEx(static_cast<Handle>(reinterpret_cast<uintptr_t>(user)), true);
}

std::shared_ptr<Encoder> Find(Handle encoder)
{
    return HandleTable::Instance().Lookup<Encoder>(encoder);
}

} // namespace

std::string EncodeLastMessage() { return t_lastMessage; }

Handle EncodeStart(Handle channel, const std::string& commandLine, uint32_t flags,
                   const std::vector<std::pair<std::string, std::string>>& placeholders)
{
    // Splitting comes before substitution, so spaces inside a placeholder's value are not seen by
    // SplitCommandLine.
    std::vector<std::string> args = SplitCommandLine(commandLine);
    SubstitutePlaceholders(args, placeholders);
    return EncodeStartArgs(channel, std::move(args), flags);
}

namespace {

// Resolves the program and launches it; 0 with the message and last error
// set on failure.
std::shared_ptr<Encoder> LaunchEncoder(std::vector<std::string>& argv, const Encoder::Format& format, Handle* handle)
{
    *handle = 0;
    if (argv.empty() || argv[0].empty()) {
        t_lastMessage = "the encoder command is empty";
        return Fail(AUDIO_ERROR_ILLPARAM, nullptr);
    }
    const std::string program = ResolveEncoderProgram(argv[0]);
    if (program.empty()) {
        t_lastMessage = "encoder program not found: " + argv[0];
        return Fail(AUDIO_ERROR_FILEOPEN, nullptr);
    }
    argv[0] = program;
    std::string message;
    std::shared_ptr<Encoder> enc = Encoder::Launch(argv, format, &message);
    if (!enc) {
        t_lastMessage = message;
        return Fail(AUDIO_ERROR_FILEOPEN, nullptr);
    }
    *handle = HandleTable::Instance().Add(enc);
    if (*handle == 0) {
        t_lastMessage = "too many audio objects";
        return nullptr; // the encoder kills its program as it goes
    }
    return enc;
}

} // namespace

Handle EncodeStartArgs(Handle channelHandle, std::vector<std::string> argv, uint32_t flags)
{
    t_lastMessage.clear();
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(channelHandle);
    if (!ch) {
        t_lastMessage = "the channel does not exist";
        return 0;
    }
    Encoder::Format format;
    format.rate = ch->freq();
    format.chans = ch->chans();
    // Four bytes are used only for a float channel without ENCODE_FP_16BIT; a channel that is not
    // float gives 2 whatever the flag.
    format.sampleSize = ((flags & ENCODE_FP_16BIT) || !ch->isFloat()) ? 2 : 4;
    format.header = !(flags & ENCODE_NOHEAD);
    Handle handle = 0;
    std::shared_ptr<Encoder> enc = LaunchEncoder(argv, format, &handle);
    if (!enc)
        return 0;
    enc->channel = ch;
    // Started before the DSP is added, so the channel feeds nothing to an encoder whose thread has
    // not been started.
    enc->StartThread(enc);
    // Higher priorities run first, so at -1000 the encoder gets the audio after, for example, an
    // effect at priority 0.
    enc->dsp = ch->AddDsp(EncoderDsp, enc.get(), -1000);
    enc->freeSync = ch->AddSync(SYNC_FREE, 0, EncoderChannelFreed, reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    SetLastError(AUDIO_OK);
    return handle;
}

Handle EncodeStartFed(int freq, int chans, std::vector<std::string> argv, uint32_t flags)
{
    t_lastMessage.clear();
    if (freq <= 0 || chans <= 0) {
        t_lastMessage = "the encoder's format is not valid";
        return Fail(AUDIO_ERROR_ILLPARAM, 0);
    }
    Encoder::Format format;
    format.rate = freq;
    format.chans = chans;
    // The samples given to EncodeWrite are floats, so the flag alone decides the size here.
    format.sampleSize = (flags & ENCODE_FP_16BIT) ? 2 : 4;
    format.header = !(flags & ENCODE_NOHEAD);
    Handle handle = 0;
    std::shared_ptr<Encoder> enc = LaunchEncoder(argv, format, &handle);
    if (!enc)
        return 0;
    // enc->channel stays empty for a fed encoder, and EncodeStopEx therefore skips the DSP and
    // sync removal.
    enc->StartThread(enc);
    SetLastError(AUDIO_OK);
    return handle;
}

bool EncodeWrite(Handle encoder, const float* samples, uint32_t length)
{
    std::shared_ptr<Encoder> enc = Find(encoder);
    if (!enc)
        return false;
    // length is in bytes, and the division drops an incomplete last sample: 10 bytes give 2
    // floats.
    enc->Feed(samples, length / sizeof(float));
    return true;
}

bool EncodeSetNotify(Handle encoder, EncodeNotifyProc proc, void* user)
{
    std::shared_ptr<Encoder> enc = Find(encoder);
    if (!enc)
        return false;
    enc->SetNotify(proc, user);
    SetLastError(AUDIO_OK);
    return true;
}

int EncodeIsActive(Handle encoder)
{
    // An unknown handle gives the same answer as an encoder that is no longer active.
    std::shared_ptr<Encoder> enc = Find(encoder);
    if (!enc)
        return ACTIVE_STOPPED;
    SetLastError(AUDIO_OK);
    return enc->Active() ? ACTIVE_PLAYING : ACTIVE_STOPPED;
}

bool EncodeStopEx(Handle encoder, bool queue, int waitMs)
{
    std::shared_ptr<Encoder> enc = Find(encoder);
    if (!enc)
        return false;
    enc->Silence(); // a deliberate stop is not a death to report
    // Whoever takes the handle out of the table stops the encoder.
    if (!HandleTable::Instance().Remove(encoder)) {
        SetLastError(AUDIO_OK); // another thread is stopping it already
        return true;
    }
    if (std::shared_ptr<Channel> ch = enc->channel.lock()) {
        ch->RemoveDsp(enc->dsp); // returns once the DSP can no longer run
        ch->RemoveSync(enc->freeSync);
    }
    // Comes after the DSP is removed, so the channel can feed no more samples once the stop is
    // requested.
    enc->RequestStop(queue, waitMs);
    SetLastError(AUDIO_OK);
    return true;
}

bool EncodeWaitStopped(int timeoutMs)
{
    // Takes no handle, because EncodeStopEx has already removed it from the table by the time a
    // caller wants to wait.
    if (!Encoder::WaitAllStopped(timeoutMs)) {
        return Fail(AUDIO_ERROR_TIMEOUT, false);
    }
    SetLastError(AUDIO_OK);
    return true;
}

// A result of 0 means either that nothing was dropped or that the handle was not found.
uint64_t EncodeGetDroppedBytes(Handle encoder)
{
    std::shared_ptr<Encoder> enc = Find(encoder);
    if (!enc)
        return 0;
    SetLastError(AUDIO_OK);
    return enc->DroppedBytes();
}

// Has to be called before EncodeStopEx, after which the handle finds nothing and the text comes
// back empty.
std::string EncodeGetErrorText(Handle encoder)
{
    std::shared_ptr<Encoder> enc = Find(encoder);
    if (!enc)
        return {};
    SetLastError(AUDIO_OK);
    return enc->ErrorText();
}

} // namespace kelvoro::audio
