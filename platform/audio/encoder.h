#pragma once
// Encoders: an external command-line program fed the audio of a channel on
// its standard input.
//
// The encoder sits on its channel as a DSP at priority -1000, so every pull of
// the channel hands it the block. The DSP only converts the block into the
// encoder's queue (10 seconds; it never blocks and never allocates; when the
// queue is full the block is dropped, counted and reported through the loss
// handler of loss.h). A thread of the encoder's own writes the queue to the
// program in large writes, keeps its standard error for error messages
// (standard output goes to /dev/null, so neither can block it) and notices
// when the program ends. The program is started with an argument list, never
// through a shell.
//
// Starting and stopping return at once: a program that ends at once (it
// refused its options, say) is reported through the death notification, and
// the stop runs on the encoder's thread. Any thread may make these calls.
#include "platform/audio/audio_types.h"

#include <string>
#include <utility>
#include <vector>

namespace kelvoro::audio {

// Start flags.
inline constexpr uint32_t ENCODE_NOHEAD = 1;     // no WAV header before the samples
inline constexpr uint32_t ENCODE_FP_16BIT = 4;   // 16-bit samples (else the channel's format)
inline constexpr uint32_t ENCODE_QUEUE = 512;    // feed from the encoder's own thread (always so here)

// Notification statuses.
inline constexpr uint32_t ENCODE_NOTIFY_ENCODER = 1;        // the program died
inline constexpr uint32_t ENCODE_NOTIFY_QUEUE_FULL = 0x10001; // audio was dropped: the program reads too slowly

// Called on the encoder's thread; a deliberate stop is never notified, and a
// death only once (also when the program ended before the notification was
// set: it is told as soon as it is set).
using EncodeNotifyProc = void (*)(Handle encoder, uint32_t status, void* user);

// How long a stopped program gets to end before it is killed.
inline constexpr int kEncoderStopWaitMs = 10000;
// A program that has not read any of its input for this long while it is
// being stopped gets no more of it.
inline constexpr int kEncoderStopStallMs = 2000;

// Starts an encoder on a channel from a stored command line: split by the
// rule of command_line.h, placeholders filled per argument, the program found
// by ResolveEncoderProgram. Returns at once. 0 with the last error set on
// failure: AUDIO_ERROR_FILEOPEN when the program cannot be found or started
// (EncodeLastMessage tells why), AUDIO_ERROR_HANDLE for a bad channel,
// AUDIO_ERROR_ILLPARAM for an empty command. A program that starts and then
// ends is reported through the death notification.
Handle EncodeStart(Handle channel, const std::string& commandLine, uint32_t flags,
                   const std::vector<std::pair<std::string, std::string>>& placeholders = {});
// The same with a ready argument list (argv[0] is the program).
Handle EncodeStartArgs(Handle channel, std::vector<std::string> argv, uint32_t flags);

// Starts an encoder that no channel feeds: its caller hands it float
// samples at freq and chans with EncodeWrite. The argument list, flags and
// failures are those of EncodeStartArgs (AUDIO_ERROR_ILLPARAM for a bad
// format).
Handle EncodeStartFed(int freq, int chans, std::vector<std::string> argv, uint32_t flags);
// Hands an encoder started with EncodeStartFed a block of float samples
// (length in bytes), converted into its queue; a block that does not fit is
// dropped, counted and reported as the channel-fed encoder's are. False for
// a bad handle (an encoder stopped meanwhile). Pull thread: never blocks on
// the program and never allocates.
bool EncodeWrite(Handle encoder, const float* samples, uint32_t length);

// Why the calling thread's last EncodeStart failed (empty after a success).
std::string EncodeLastMessage();

bool EncodeSetNotify(Handle encoder, EncodeNotifyProc proc, void* user);
// ACTIVE_PLAYING while the program runs, ACTIVE_STOPPED once it ended (or
// for a bad handle).
int EncodeIsActive(Handle encoder);
// Detaches the encoder from its channel (once this returns its DSP no longer
// runs), frees the handle, and returns at once; the encoder's thread then
// hands the program what is queued (queue true) or drops it, closes its
// input, gives it waitMs to end and kills it after that. Handing on stops
// early when the program has not read for kEncoderStopStallMs; what was not
// written is reported through the loss handler.
bool EncodeStopEx(Handle encoder, bool queue, int waitMs = kEncoderStopWaitMs);

// Waits up to timeoutMs until every encoder stopped with EncodeStopEx has
// finished (its program ended and its file is complete); false
// (AUDIO_ERROR_TIMEOUT) when some still run. For the program's exit, so no
// queued audio is lost, and for whoever must read a finished file.
bool EncodeWaitStopped(int timeoutMs);

// Bytes dropped because the queue was full.
uint64_t EncodeGetDroppedBytes(Handle encoder);
// What the program said on its standard error about what went wrong (its
// banner left out, control characters removed) and, once it ended, how it
// ended: for the message when an encoder fails.
std::string EncodeGetErrorText(Handle encoder);

} // namespace kelvoro::audio
