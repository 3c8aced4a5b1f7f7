#pragma once
// The playlists radio stations link to instead of their stream: .pls
// ("[playlist]" with File1=…, File2=…) and .m3u (one address per line,
// "#" lines are comments). HLS playlists (.m3u8 with "#EXT-X-" tags) are
// segment lists, not stream lists, and give no entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvoro::audio::net {

// Largest playlist body read; a longer one is not a playlist of a station.
inline constexpr size_t kMaxPlaylistBytes = 64 * 1024;
// Most entries tried, in playlist order.
inline constexpr size_t kMaxPlaylistEntries = 16;

// True when a reply is a playlist: by its content type, or, when the type
// says neither audio nor playlist, by the address's extension or the first
// bytes of the body.
bool LooksLikePlaylist(const std::string& contentType, const std::string& url, const uint8_t* head, size_t length);

// The http and https addresses of a playlist, in order, at most
// kMaxPlaylistEntries; other schemes (files, ftp, …) are left out.
std::vector<std::string> ParsePlaylist(const std::string& text);

} // namespace kelvoro::audio::net
