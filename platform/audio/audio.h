#pragma once
// The audio layer in one include: handles and errors, channels, push streams,
// user and dummy streams, mixers, file streams, URL streams, tempo streams,
// attribute slides, effects, the encoder, output devices,
// process-wide options, the capture devices (recording, WASAPI-style and
// ASIO-style) and the reports of lost audio. Callers include this header (or the public headers
// it names), never one of detail/ or backends/.
#include "platform/audio/asio.h"
#include "platform/audio/audio_errors.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/channel.h"
#include "platform/audio/command_line.h"
#include "platform/audio/config.h"
#include "platform/audio/device_list.h"
#include "platform/audio/effects.h"
#include "platform/audio/encoder.h"
#include "platform/audio/file_stream.h"
#include "platform/audio/handles.h"
#include "platform/audio/loss.h"
#include "platform/audio/media_probe.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/audio/push_stream.h"
#include "platform/audio/record.h"
#include "platform/audio/slide.h"
#include "platform/audio/tempo.h"
#include "platform/audio/url_stream.h"
#include "platform/audio/user_stream.h"
#include "platform/audio/wasapi.h"
