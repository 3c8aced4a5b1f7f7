/*
 * Gives callers one CaptureProvider, whichever back end is behind it. Capture returns the
 * installed provider, or else a shared RealProvider that forwards to the ALSA, PulseAudio and JACK
 * functions.
 */
#include "platform/audio/backends/capture.h"

#include "platform/audio/backends/alsa/alsa_capture.h"
#include "platform/audio/backends/jack/jack_backend.h"
#include "platform/audio/backends/pulse/pulse_devices.h"

#include <atomic>

namespace kelvoro::audio::backend {

namespace {

class RealProvider final : public CaptureProvider {
public:
    std::vector<CaptureDeviceDesc> ListRecordDevices() override { return alsa::ListRecordDevices(); }
    std::unique_ptr<CaptureSession> OpenRecord(const CaptureDeviceDesc& dev, int rate, int channels,
                                               CaptureCallbacks cb) override
    {
        return alsa::OpenRecord(dev, rate, channels, std::move(cb));
    }
    std::vector<CaptureDeviceDesc> ListWasapiDevices() override { return pulse::ListWasapiDevices(); }
    std::unique_ptr<CaptureSession> OpenWasapi(const CaptureDeviceDesc& dev, CaptureCallbacks cb) override
    {
        return pulse::OpenCapture(dev, std::move(cb));
    }
    std::vector<CaptureDeviceDesc> ListAsioDevices() override { return jack::ListDevices(); }
    std::unique_ptr<AsioDriver> OpenAsio(const CaptureDeviceDesc& dev) override { return jack::Open(dev); }
};

RealProvider& Real()
{
    // Built on first use, with initialization that C++ makes thread-safe, and holds no state of
    // its own.
    static RealProvider real;
    return real;
}

std::atomic<CaptureProvider*> g_provider{nullptr};

} // namespace

CaptureProvider& Capture()
{
    // Acquire pairs with the release in SetCaptureProvider, so a thread that sees a new provider
    // also sees it fully built. The pointer is looked up on each call, so references obtained
    // earlier keep pointing to the old provider.
    CaptureProvider* p = g_provider.load(std::memory_order_acquire);
    return p ? *p : Real();
}

void SetCaptureProvider(CaptureProvider* provider) { g_provider.store(provider, std::memory_order_release); }

} // namespace kelvoro::audio::backend
