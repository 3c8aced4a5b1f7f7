/*
 * Holds the process's one device failure handler in a slot: SetDeviceFailureHandler replaces it,
 * and ReportDeviceFailure calls it with the family, device, code and message of the failure.
 */
#include "platform/audio/device_list.h"

#include "platform/audio/detail/capture_run_state.h"
#include "platform/audio/detail/handler_slot.h"

namespace kelvoro::audio {

namespace {
detail::HandlerSlot<DeviceFamily, int, int, const std::string&> g_failure;
} // namespace

void SetDeviceFailureHandler(DeviceFailureHandler handler) { g_failure.Set(std::move(handler)); }

namespace detail {
void ReportDeviceFailure(DeviceFamily family, int device, int code, const std::string& message)
{
    g_failure.Call(family, device, code, message);
}
} // namespace detail

} // namespace kelvoro::audio
