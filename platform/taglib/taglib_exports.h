#pragma once
// The tag library's five exports (libpelomar_taglib.so), declared for the
// helper program, which links the library directly. The program itself never
// links it: it loads it at run time (tags/library/tagger.h). Types and
// ownership rules: platform/taglib/tagger_data.h.
#include "platform/taglib/tagger_data.h"

extern "C" {
int32_t ReadTag(const char16_t* fn, kelvoro::taglib::TTaggerData* data) noexcept;
int32_t WriteTag(const char16_t* fn, kelvoro::taglib::TTaggerData* data) noexcept;
int32_t WriteArtwork(const char16_t* fn, const char16_t* picture_data) noexcept;
int32_t ReadAudioProperties(const char16_t* fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                            int32_t* channels) noexcept;
void TagLib_SetTagCodePage(uint32_t new_cp) noexcept;
}
