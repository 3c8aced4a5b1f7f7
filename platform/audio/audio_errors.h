#pragma once
// Error codes of the audio layer and the per-thread last error.
//
// The numbers are the ones the recorder, its log lines and BassErrorText rely
// on. Every call of the audio layer sets the calling thread's last error: 0
// after a success, one of these codes after a failure.
namespace kelvoro::audio {

enum ErrorCode : int {
    AUDIO_OK = 0,
    AUDIO_ERROR_MEM = 1,
    AUDIO_ERROR_FILEOPEN = 2,
    AUDIO_ERROR_DRIVER = 3,
    AUDIO_ERROR_BUFLOST = 4,
    AUDIO_ERROR_HANDLE = 5,
    AUDIO_ERROR_FORMAT = 6,
    AUDIO_ERROR_POSITION = 7,
    AUDIO_ERROR_INIT = 8,
    AUDIO_ERROR_START = 9,
    AUDIO_ERROR_SSL = 10,
    AUDIO_ERROR_ALREADY = 14,
    AUDIO_ERROR_NOTAUDIO = 17,
    AUDIO_ERROR_NOCHAN = 18,
    AUDIO_ERROR_ILLTYPE = 19,
    AUDIO_ERROR_ILLPARAM = 20,
    AUDIO_ERROR_NO3D = 21,
    AUDIO_ERROR_NOEAX = 22,
    AUDIO_ERROR_DEVICE = 23,
    AUDIO_ERROR_NOPLAY = 24,
    AUDIO_ERROR_FREQ = 25,
    AUDIO_ERROR_NOTFILE = 27,
    AUDIO_ERROR_NOHW = 29,
    AUDIO_ERROR_EMPTY = 31,
    AUDIO_ERROR_NONET = 32,
    AUDIO_ERROR_CREATE = 33,
    AUDIO_ERROR_NOFX = 34,
    AUDIO_ERROR_NOTAVAIL = 37,
    AUDIO_ERROR_DECODE = 38,
    AUDIO_ERROR_DX = 39,
    AUDIO_ERROR_TIMEOUT = 40,
    AUDIO_ERROR_FILEFORM = 41,
    AUDIO_ERROR_SPEAKER = 42,
    AUDIO_ERROR_VERSION = 43,
    AUDIO_ERROR_CODEC = 44,
    AUDIO_ERROR_ENDED = 45,
    AUDIO_ERROR_BUSY = 46,
    AUDIO_ERROR_UNSTREAMABLE = 47,
    AUDIO_ERROR_PROTOCOL = 48,
    AUDIO_ERROR_DENIED = 49,
    AUDIO_ERROR_UNKNOWN = -1,
};

// The calling thread's last error: 0 after every successful call.
int LastError();
// Sets the calling thread's last error (used by the layer itself); returns
// the value given.
int SetLastError(int code);

// A failing call of the layer: sets the calling thread's last error to code
// and gives back the value the call returns on failure, as in
// "return Fail(AUDIO_ERROR_HANDLE, false);". A success calls
// SetLastError(AUDIO_OK) before it returns.
template <typename T>
T Fail(int code, T value)
{
    SetLastError(code);
    return value;
}

} // namespace kelvoro::audio
