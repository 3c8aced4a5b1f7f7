#pragma once
// Length-prefixed UTF-16 strings: the one string type that crosses between
// the program and the tag library. A string is a pointer to its first UTF-16
// unit; the 4 bytes before it hold its length in bytes, and two zero bytes
// follow it. The program and the library allocate and free them with the
// same C library (malloc/free), so either side may free what the other made;
// who frees which string is fixed in platform/taglib/tagger_data.h.
// Header-only on purpose: the library, the helper and the program share it
// without adding an export to the library.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelvoro::taglib {

// A string of byteLen bytes copied from data (zeros when data is null);
// nullptr when memory runs out or byteLen does not fit the prefix.
inline char16_t* SysAllocStringByteLen(const void* data, size_t byteLen) noexcept
{
    if (byteLen > UINT32_MAX - 8)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + byteLen + 2));
    if (!block)
        return nullptr;
    const uint32_t len = static_cast<uint32_t>(byteLen);
    std::memcpy(block, &len, sizeof len);
    if (data)
        std::memcpy(block + sizeof len, data, byteLen);
    else
        std::memset(block + sizeof len, 0, byteLen);
    block[sizeof len + byteLen] = 0;
    block[sizeof len + byteLen + 1] = 0;
    return reinterpret_cast<char16_t*>(block + sizeof len);
}

// A copy of len UTF-16 units.
inline char16_t* SysAllocStringLen(const char16_t* text, size_t len) noexcept
{
    if (len > (UINT32_MAX - 8) / 2)
        return nullptr;
    return SysAllocStringByteLen(text, len * 2);
}

// A copy of a zero-terminated UTF-16 text; nullptr for nullptr.
inline char16_t* SysAllocString(const char16_t* text) noexcept
{
    if (!text)
        return nullptr;
    size_t len = 0;
    while (text[len])
        ++len;
    return SysAllocStringLen(text, len);
}

// The length in bytes; 0 for nullptr.
inline uint32_t SysStringByteLen(const char16_t* s) noexcept
{
    if (!s)
        return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<const unsigned char*>(s) - sizeof len, sizeof len);
    return len;
}

// The length in UTF-16 units; 0 for nullptr.
inline uint32_t SysStringLen(const char16_t* s) noexcept { return SysStringByteLen(s) / 2; }

// Frees a string; nothing for nullptr.
inline void SysFreeString(char16_t* s) noexcept
{
    if (s)
        std::free(reinterpret_cast<unsigned char*>(s) - sizeof(uint32_t));
}

} // namespace kelvoro::taglib
