/*
 * Recognises playlist replies and takes the stream addresses out of them. LooksLikePlaylist goes
 * from the content type to the address and then to the body, stopping at the first that settles
 * the matter. ParsePlaylist reads .pls and .m3u in one loop over the lines, so it need not be told
 * which of them it has.
 */
#include "platform/audio/net/playlist.h"

#include <algorithm>
#include <cctype>

namespace kelvoro::audio::net {

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The media type without parameters, lower case.
std::string MediaType(const std::string& contentType)
{
    // Without a ';' find gives npos, and substr then takes the whole string. "Audio/MPEGURL;
    // charset=utf-8" becomes "audio/mpegurl".
    return Trim(Lower(contentType.substr(0, contentType.find(';'))));
}

bool IsPlaylistType(const std::string& type)
{
    static const char* const kTypes[] = {"audio/x-scpls", "audio/scpls", "application/pls+xml", "application/pls",
                                         "audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl",
                                         "application/vnd.apple.mpegurl", "audio/m3u", "audio/x-m3u"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
}

bool IsHttpAddress(const std::string& s)
{
    const std::string l = Lower(s.substr(0, 8));
    return StartsWith(l, "http://") || StartsWith(l, "https://");
}

// The path of an address, without query and fragment, lower case.
std::string PathOf(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t slash = url.find('/', start);
    if (slash == std::string::npos)
        return {};
    const size_t end = url.find_first_of("?#", slash);
    return Lower(url.substr(slash, end == std::string::npos ? std::string::npos : end - slash));
}

bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

bool LooksLikePlaylist(const std::string& contentType, const std::string& url, const uint8_t* head, size_t length)
{
    const std::string type = MediaType(contentType);
    if (IsPlaylistType(type))
        return true;
    // This comes before the address is looked at: an "audio/mpeg" reply is a stream even when its
    // path ends in ".m3u".
    if (StartsWith(type, "audio/") || StartsWith(type, "video/") || type == "application/ogg")
        return false;
    const std::string path = PathOf(url);
    if (EndsWith(path, ".pls") || EndsWith(path, ".m3u") || EndsWith(path, ".m3u8"))
        return true;
    std::string start(reinterpret_cast<const char*>(head), std::min<size_t>(length, 64));
    // The byte order mark must go before Trim, which would stop at it and leave any blanks behind
    // it in place.
    if (StartsWith(start, "\xEF\xBB\xBF"))
        start.erase(0, 3);
    start = Lower(Trim(start));
    return StartsWith(start, "[playlist]") || StartsWith(start, "#extm3u") || StartsWith(start, "http://")
        || StartsWith(start, "https://");
}

std::vector<std::string> ParsePlaylist(const std::string& text)
{
    std::vector<std::string> entries;
    if (Lower(text).find("#ext-x-") != std::string::npos)
        return entries; // an HLS segment list
    size_t pos = StartsWith(text, "\xEF\xBB\xBF") ? 3 : 0;
    while (pos < text.size() && entries.size() < kMaxPlaylistEntries) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        // A CR LF pair yields an extra empty line here, which the next test skips.
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        std::string address = line;
        const size_t eq = line.find('=');
        if (eq != std::string::npos && StartsWith(Lower(line), "file") && !IsHttpAddress(line))
            address = Trim(line.substr(eq + 1)); // .pls: FileN=address
        if (IsHttpAddress(address))
            entries.push_back(address);
    }
    return entries;
}

} // namespace kelvoro::audio::net
