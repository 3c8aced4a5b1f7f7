#pragma once
// Encoders: an external command-line program fed the audio of a channel on
// its standard input.
//
// The encoder sits on its channel as a DSP at priority -1000, so every pull of
// the channel hands it the block. The DSP only converts the block into the
// encoder's queue (bounded; it never blocks and never allocates; when the
// queue is full the block is dropped and counted). A thread of the encoder's
// own writes the queue to the program, keeps the last lines of its standard
// error for error messages (standard output goes to /dev/null, so neither can
// block it) and notices when the program ends. The program is started with an
// argument list, never through a shell.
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
// death only once.
using EncodeNotifyProc = void (*)(Handle encoder, uint32_t status, void* user);

// How long EncodeStopEx waits for the program before it kills it.
inline constexpr int kEncoderStopWaitMs = 10000;

// Starts an encoder on a channel from a stored command line: split by the
// rule of command_line.h, placeholders filled per argument, the program found
// by ResolveEncoderProgram. 0 with the last error set on failure:
// AUDIO_ERROR_FILEOPEN when the program cannot be found or started or ends
// at once (EncodeLastMessage tells why), AUDIO_ERROR_HANDLE for a bad channel,
// AUDIO_ERROR_ILLPARAM for an empty command.
Handle EncodeStart(Handle channel, const std::string& commandLine, uint32_t flags,
                   const std::vector<std::pair<std::string, std::string>>& placeholders = {});
// The same with a ready argument list (argv[0] is the program).
Handle EncodeStartArgs(Handle channel, std::vector<std::string> argv, uint32_t flags);

// Why the calling thread's last EncodeStart failed (empty after a success).
std::string EncodeLastMessage();

bool EncodeSetNotify(Handle encoder, EncodeNotifyProc proc, void* user);
// ACTIVE_PLAYING while the program runs, ACTIVE_STOPPED once it ended (or
// for a bad handle).
int EncodeIsActive(Handle encoder);
// Detaches the encoder from its channel, hands the program what is queued
// (queue true) or drops it, closes its input, waits up to waitMs for it to
// end, kills it after that, and frees the handle.
bool EncodeStopEx(Handle encoder, bool queue, int waitMs = kEncoderStopWaitMs);

// Bytes dropped because the queue was full.
uint64_t EncodeGetDroppedBytes(Handle encoder);
// The end of the program's standard error (control characters removed) and,
// once it ended, how: for the message when an encoder fails.
std::string EncodeGetErrorText(Handle encoder);

} // namespace kelvoro::audio
