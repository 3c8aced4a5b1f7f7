// The tag library over TagLib: the five exports, each a noexcept C function
// that catches everything and answers -1 on any failure.
#include "platform/taglib/taglib_exports.h"

#include "platform/os/regular_file.h"
#include "platform/taglib/bstr.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

using namespace TagLib;
namespace kt = kelvoro::taglib;

namespace {

// ---- Strings ----------------------------------------------------------------

String FromUtf16(const char16_t* text, size_t len)
{
    // A null pointer or a zero length gives an empty String. Otherwise len counts 16-bit units, so
    // the byte size is twice that: 5 units make 10 bytes.
    if (!text || len == 0)
        return String();
    return String(ByteVector(reinterpret_cast<const char*>(text), static_cast<unsigned>(len * 2)), String::UTF16LE);
}

String FromBstr(const kt::BSTR* variable)
{
    // Two things can be missing, the caller's variable and the string in it; both give an empty
    // text, which WriteTag takes as a request to remove the field. The length comes from the BSTR,
    // not from a search for a terminator.
    if (!variable || !*variable)
        return String();
    return FromUtf16(*variable, kt::SysStringLen(*variable));
}

// The file name of a zero-terminated UTF-16 text, as the UTF-8 bytes Linux uses.
std::string PathOf(const char16_t* fn)
{
    // Needs a non-null, zero-terminated text, since the scan has no other stop; WithFile tests fn
    // for null before it calls this.
    size_t len = 0;
    while (fn[len])
        ++len;
    return FromUtf16(fn, len).to8Bit(true);
}

// The returned strings of a read: freed together unless handed over.
class StringSet {
public:
    // Whatever is still in the slots when a read ends early is released here, so ReadTag can
    // return -1 at any point without cleanup of its own.
    ~StringSet()
    {
        for (kt::BSTR s : strings_)
            kt::SysFreeString(s);
    }
    // False when memory ran out; an empty text gives nullptr.
    bool Set(size_t index, const String& text)
    {
        // An absent field is no error: the slot stays null and the chain of Set calls in ReadTag
        // goes on. Only a failed allocation breaks the chain.
        if (text.isEmpty())
            return true;
        const ByteVector bytes = text.data(String::UTF16LE);
        strings_[index] = kt::SysAllocStringByteLen(bytes.data(), bytes.size());
        return strings_[index] != nullptr;
    }
    bool SetBytes(size_t index, const ByteVector& bytes)
    {
        if (bytes.isEmpty())
            return true;
        strings_[index] = kt::SysAllocStringByteLen(bytes.data(), bytes.size());
        return strings_[index] != nullptr;
    }
    kt::BSTR Take(size_t index)
    {
        // Emptying the slot is what passes ownership on; if the pointer stayed, the destructor
        // would free a string the caller now holds.
        kt::BSTR s = strings_[index];
        strings_[index] = nullptr;
        return s;
    }

private:
    // One slot for each enum value in ReadTag, from 0 for the picture to 13 for the BPM. Another
    // returned string needs a larger array, an enum value and an entry in targets. The braces
    // start the slots as null.
    std::array<kt::BSTR, 14> strings_{};
};

// ---- Pictures ---------------------------------------------------------------

String MimeOf(const ByteVector& data)
{
    // The type is judged from the leading signature bytes, so no caller has to state it. Data that
    // matches none of them, empty data included, gets the generic type.
    if (data.startsWith(ByteVector("\xFF\xD8\xFF", 3)))
        return "image/jpeg";
    if (data.startsWith(ByteVector("\x89PNG", 4)))
        return "image/png";
    if (data.startsWith("GIF8"))
        return "image/gif";
    if (data.startsWith("BM"))
        return "image/bmp";
    return "application/octet-stream";
}

const char kApeCoverKey[] = "Cover Art (Front)";

ByteVector ReadId3v2Picture(ID3v2::Tag* tag)
{
    if (!tag)
        return {};
    const ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    ByteVector first;
    for (ID3v2::Frame* frame : frames) {
        auto* apic = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame);
        // An APIC frame that TagLib holds as another frame class, such as one it could not decode,
        // has no picture to offer.
        if (!apic)
            continue;
        if (apic->type() == ID3v2::AttachedPictureFrame::FrontCover)
            return apic->picture();
        // Only the first non-empty picture is kept as the fallback; the loop goes on because a
        // front cover may still follow.
        if (first.isEmpty())
            first = apic->picture();
    }
    return first;
}

void WriteId3v2Picture(ID3v2::Tag* tag, const ByteVector& data)
{
    // A copy of the list, because removeFrame edits the tag's own one, and walking that while
    // removing from it would break the iteration. Pictures of other types, such as a back cover,
    // stay in the tag.
    const ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    for (ID3v2::Frame* frame : frames) {
        auto* apic = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame);
        if (apic && apic->type() == ID3v2::AttachedPictureFrame::FrontCover)
            tag->removeFrame(frame, true);
    }
    if (data.isEmpty())
        return;
    // Not deleted here: addFrame passes ownership of the frame to the tag.
    auto* apic = new ID3v2::AttachedPictureFrame;
    apic->setType(ID3v2::AttachedPictureFrame::FrontCover);
    apic->setMimeType(MimeOf(data));
    apic->setPicture(data);
    tag->addFrame(apic);
}

ByteVector FirstFlacPicture(const List<FLAC::Picture*>& pictures)
{
    // Same rule as ReadId3v2Picture: a front cover wins at once, otherwise the first non-empty
    // picture is returned.
    ByteVector first;
    for (FLAC::Picture* p : pictures) {
        if (p->type() == FLAC::Picture::FrontCover)
            return p->data();
        if (first.isEmpty())
            first = p->data();
    }
    return first;
}

// Returns a raw pointer that must go to addPicture, which takes ownership of it.
FLAC::Picture* NewFlacPicture(const ByteVector& data)
{
    auto* picture = new FLAC::Picture;
    picture->setType(FLAC::Picture::FrontCover);
    picture->setMimeType(MimeOf(data));
    picture->setData(data);
    return picture;
}

// Owner is a FLAC::File or an Ogg::XiphComment: both have pictureList, removePicture and
// addPicture, but no common base declares them. pictureList returns its list by value, so removing
// from the owner does not disturb the loop.
template <class Owner>
void ReplaceFlacPictures(Owner* owner, const ByteVector& data)
{
    for (FLAC::Picture* p : owner->pictureList()) {
        if (p->type() == FLAC::Picture::FrontCover)
            owner->removePicture(p, true);
    }
    if (!data.isEmpty())
        owner->addPicture(NewFlacPicture(data));
}

ByteVector ReadApePicture(APE::Tag* tag)
{
    if (!tag)
        return {};
    const APE::ItemListMap& items = tag->itemListMap();
    // TagLib files APE items under upper-case keys, so a lookup in the raw map needs the key in
    // upper case; setData and removeItem convert it themselves.
    const auto it = items.find(String(kApeCoverKey).upper());
    if (it == items.end())
        return {};
    // An APE cover value is a description, a zero byte, then the image. With "cover" in front, the
    // zero is at index 5 and the image starts at 6. Only the first zero counts, as image data may
    // hold more. A value without a zero is treated as no picture.
    const ByteVector value = it->second.binaryData();
    const int nul = value.find('\0');
    return nul < 0 ? ByteVector() : value.mid(static_cast<unsigned>(nul) + 1);
}

void WriteApePicture(APE::Tag* tag, const ByteVector& data)
{
    if (data.isEmpty()) {
        tag->removeItem(kApeCoverKey);
        return;
    }
    // ReadApePicture skips everything up to the first zero byte, so this prefix must be there;
    // without it the reader would cut into the image itself.
    ByteVector value("cover");
    value.append('\0');
    value.append(data);
    tag->setData(kApeCoverKey, value);
}

// The front picture (else the first one) of any file type we know.
ByteVector ReadPicture(File* file)
{
    // An MP3 with an ID3v2 tag is read from that tag alone; an APE cover counts only when there is
    // no ID3v2 tag. APETag() may give null, which ReadApePicture accepts.
    if (auto* f = dynamic_cast<MPEG::File*>(file))
        return f->hasID3v2Tag() ? ReadId3v2Picture(f->ID3v2Tag()) : ReadApePicture(f->APETag());
    if (auto* f = dynamic_cast<RIFF::WAV::File*>(file))
        return ReadId3v2Picture(f->ID3v2Tag());
    if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file))
        return ReadId3v2Picture(f->tag());
    if (auto* f = dynamic_cast<FLAC::File*>(file))
        return FirstFlacPicture(f->pictureList());
    if (auto* f = dynamic_cast<MP4::File*>(file)) {
        // MP4 covers carry an image format but no role, so the first one stands for the front
        // cover.
        const MP4::CoverArtList covers = f->tag()->item("covr").toCoverArtList();
        return covers.isEmpty() ? ByteVector() : covers.front().data();
    }
    if (auto* f = dynamic_cast<APE::File*>(file))
        return ReadApePicture(f->APETag());
    if (auto* f = dynamic_cast<WavPack::File*>(file))
        return ReadApePicture(f->APETag());
    if (auto* f = dynamic_cast<MPC::File*>(file))
        return ReadApePicture(f->APETag());
    if (auto* f = dynamic_cast<ASF::File*>(file)) {
        const ASF::AttributeList pictures = f->tag()->attribute("WM/Picture");
        return pictures.isEmpty() ? ByteVector() : pictures.front().toPicture().picture();
    }
    // Ogg files are recognised by their tag, not their file class: Vorbis, Opus, Speex and Ogg
    // FLAC all carry a Xiph comment, so one branch serves them.
    if (auto* xiph = dynamic_cast<Ogg::XiphComment*>(file->tag()))
        return FirstFlacPicture(xiph->pictureList());
    return {};
}

// Replaces the front picture (an empty one removes it); false for a file
// type that carries no pictures.
bool WritePicture(File* file, const ByteVector& data)
{
    // The argument true creates a missing tag, so the pointer passed on is not null.
    // WriteId3v2Picture relies on that, and WriteApePicture relies on APETag(true) in the same
    // way.
    if (auto* f = dynamic_cast<MPEG::File*>(file))
        WriteId3v2Picture(f->ID3v2Tag(true), data);
    else if (auto* f = dynamic_cast<RIFF::WAV::File*>(file))
        WriteId3v2Picture(f->ID3v2Tag(), data);
    else if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file))
        WriteId3v2Picture(f->tag(), data);
    else if (auto* f = dynamic_cast<FLAC::File*>(file))
        ReplaceFlacPictures(f, data);
    else if (auto* f = dynamic_cast<MP4::File*>(file)) {
        // In MP4 the whole "covr" item is removed or replaced, so all stored covers go, while the
        // ID3v2 and FLAC helpers touch front covers only.
        if (data.isEmpty()) {
            f->tag()->removeItem("covr");
        } else {
            const String mime = MimeOf(data);
            // MP4 stores a format code instead of a MIME text. Anything but PNG, GIF or BMP,
            // including data MimeOf does not recognise, is marked as JPEG.
            const MP4::CoverArt::Format format = mime == "image/png"   ? MP4::CoverArt::PNG
                                                 : mime == "image/gif" ? MP4::CoverArt::GIF
                                                 : mime == "image/bmp" ? MP4::CoverArt::BMP
                                                                       : MP4::CoverArt::JPEG;
            MP4::CoverArtList covers;
            covers.append(MP4::CoverArt(format, data));
            f->tag()->setItem("covr", covers);
        }
    } else if (auto* f = dynamic_cast<APE::File*>(file))
        WriteApePicture(f->APETag(true), data);
    else if (auto* f = dynamic_cast<WavPack::File*>(file))
        WriteApePicture(f->APETag(true), data);
    else if (auto* f = dynamic_cast<MPC::File*>(file))
        WriteApePicture(f->APETag(true), data);
    else if (auto* f = dynamic_cast<ASF::File*>(file)) {
        // As with MP4, the write acts on the attribute as a whole: setAttribute replaces all its
        // earlier values, whatever their picture type.
        if (data.isEmpty()) {
            f->tag()->removeItem("WM/Picture");
        } else {
            ASF::Picture picture;
            picture.setType(ASF::Picture::FrontCover);
            picture.setMimeType(MimeOf(data));
            picture.setPicture(data);
            f->tag()->setAttribute("WM/Picture", ASF::Attribute(picture));
        }
    } else if (auto* xiph = dynamic_cast<Ogg::XiphComment*>(file->tag()))
        ReplaceFlacPictures(xiph, data);
    else
        return false;
    // So far only the tag in memory has changed; WriteArtwork still has to call Save to put it on
    // disk.
    return true;
}

// A FLAC metadata block holds at most 2^24 - 1 bytes (its length has 24
// bits): a larger picture or comment block would leave a file no FLAC
// decoder accepts, so such a file is not saved.
constexpr unsigned kMaxFlacBlock = 0xFFFFFF;

bool FlacMetadataFits(File* file)
{
    auto* flac = dynamic_cast<FLAC::File*>(file);
    if (!flac)
        return true;
    for (FLAC::Picture* p : flac->pictureList()) {
        // The rendered block is measured, not the image alone. A JPEG of 16,777,200 bytes with no
        // description gets 42 bytes of fields (10 of them the MIME text), which makes 16,777,242,
        // above the limit of 16,777,215, so it is refused.
        if (p->render().size() > kMaxFlacBlock)
            return false;
    }
    // A file without a comment block passes. The argument false leaves out the framing bit, which
    // Ogg Vorbis needs but a FLAC block does not have.
    const Ogg::XiphComment* comment = flac->xiphComment();
    return !comment || comment->render(false).size() <= kMaxFlacBlock;
}

// Saves the file when the format can hold what it now carries.
int32_t Save(FileRef& ref)
{
    // The check must come before save(), while the file on disk is still untouched.
    if (!FlacMetadataFits(ref.file()))
        return -1;
    return ref.save() ? 0 : -1;
}

// ---- Fields -----------------------------------------------------------------

// The properties a tag write starts from. An MP3 keeps its tags in an ID3v2
// tag; one that has none gets a new one holding only the fields written,
// never copies of its APEv2 items (which would go stale in the ID3v2 tag, the
// one every reader prefers, as soon as the APEv2 items change).
PropertyMap WritableProperties(File* file)
{
    if (auto* mpeg = dynamic_cast<MPEG::File*>(file))
        return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag()->properties() : PropertyMap();
    return file->properties();
}

String FirstOf(const PropertyMap& props, std::initializer_list<const char*> keys)
{
    // The keys are tried in order of preference and the first one with a value wins. Several
    // values of one key are joined, so "A" and "B" come back as "A, B".
    for (const char* key : keys) {
        const auto it = props.find(key);
        if (it != props.end() && !it->second.isEmpty())
            return it->second.toString(", ");
    }
    return String();
}

// The separator as a text (TagLib's String(wchar_t) takes no control
// characters).
String ArtistSeparator()
{
    String separator;
    separator += wchar_t(kt::kArtistSeparator);
    return separator;
}

// The artists of a text that joins them with the separator character.
StringList SplitArtists(const String& artist)
{
    // Undoes the join in ReadTag. Writing | for the separator, "A|B" gives A and B, and "A|" gives
    // A and an empty entry, because the text after the last separator is added too. An empty
    // artist would give one empty entry, so WriteTag erases ARTIST instead of calling this.
    StringList artists;
    String current;
    for (const wchar_t c : artist) {
        if (c == wchar_t(kt::kArtistSeparator)) {
            artists.append(current);
            current = String();
        } else {
            current += c;
        }
    }
    artists.append(current);
    return artists;
}

// Sets or removes one property (an empty text removes it).
void SetText(PropertyMap& props, const char* key, const String& value)
{
    if (value.isEmpty())
        props.erase(key);
    else
        props.replace(key, StringList(value));
}

// The leading decimal number of a text ("3/12" → 3, "2024-05-01" → 2024).
unsigned LeadingNumber(const String& text)
{
    unsigned value = 0;
    // For "3/12" the first step gives 0 * 10 + 3 = 3 and the slash ends the loop. A text that does
    // not start with a digit gives 0, which NumberOf treats as no number.
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value;
}

// Sets a number property, keeping a richer stored form that starts with the
// same number ("3/12" for track 3, a full date for its year); 0 removes it.
void SetNumber(PropertyMap& props, const char* key, uint64_t value)
{
    if (value == 0 || value > 0xFFFFFFFFu) {
        props.erase(key);
        return;
    }
    const auto it = props.find(key);
    // A stored "2024-05-01" stays as it is when 2024 is written, but becomes plain "2023" when
    // 2023 is written, since the month and day belonged to the old year.
    if (it != props.end() && !it->second.isEmpty() && LeadingNumber(it->second.front()) == value)
        return;
    props.replace(key, StringList(String::number(static_cast<int>(value))));
}

uint64_t NumberOf(const PropertyMap& props, const char* key, unsigned fallback)
{
    const auto it = props.find(key);
    if (it != props.end() && !it->second.isEmpty()) {
        // A stored 0 or a text without a leading number counts as missing, and the caller's
        // fallback, TagLib's own reading of the field, is used.
        if (const unsigned n = LeadingNumber(it->second.front()))
            return n;
    }
    return fallback;
}

// A file opened by us, named for TagLib's choice of file type by extension.
// It owns the descriptor (closed with the stream).
class OpenedFileStream : public FileStream {
public:
    // A descriptor says nothing about the file's name, so the path is kept here. name() points
    // into path_ and is valid only while the stream lives.
    OpenedFileStream(int fd, bool readOnly, std::string path) : FileStream(fd, readOnly), path_(std::move(path)) {}
    FileName name() const override { return path_.c_str(); }

private:
    std::string path_;
};

enum class Access { Read, Write };

// Runs an export's body on the file of a UTF-16 name; -1 when it is no
// audio file TagLib reads, or on any failure (nothing may cross the export).
// Only a regular file is opened, and the open never waits: a FIFO, a device
// or a socket is refused at once, as a missing file is.
template <class Body>
int32_t WithFile(const char16_t* fn, Access access, bool withProperties, Body body) noexcept
{
    if (!fn)
        return -1;
    // The function is noexcept, so an exception that got out would end the whole program; the
    // catch below turns it into -1.
    try {
        std::string path = PathOf(fn);
        // The open mode and the stream's read-only flag below both follow from access and must
        // agree, or a save would write through a descriptor opened for reading.
        const int fd = kelvoro::os::OpenRegularFile(path.c_str(),
                                                    access == Access::Write ? O_RDWR : O_RDONLY);
        if (fd < 0)
            return -1;
        OpenedFileStream stream(fd, access == Access::Read, std::move(path));
        // A stream that could not take over the descriptor will not close it either, so it is
        // closed by hand here. Once the stream is open, its destructor does this.
        if (!stream.isOpen()) {
            ::close(fd);
            return -1;
        }
        // FileRef reads through the stream without owning it, so it is declared later and
        // destroyed first. Only ReadAudioProperties asks for the audio properties; the tag calls
        // do without that scan.
        FileRef ref(&stream, withProperties, AudioProperties::Average);
        if (ref.isNull() || !ref.tag())
            return -1;
        return body(ref);
    } catch (...) {
        return -1;
    }
}

// ---- The ID3v1 code page ----------------------------------------------------

// ID3v1 texts in a single-byte code page through iconv.
class CodePageHandler : public ID3v1::StringHandler {
public:
    explicit CodePageHandler(uint32_t codePage) : name_("CP" + std::to_string(codePage)) {}

    String parse(const ByteVector& data) const override
    {
        // ID3v1 fields have a fixed width, and the text ends at the first zero byte. What follows
        // is padding or leftovers and must not be converted. Fields padded with spaces are handled
        // by stripWhiteSpace.
        const int nul = data.find('\0');
        const ByteVector trimmed = nul < 0 ? data : data.mid(0, static_cast<unsigned>(nul));
        const std::string out = Convert("UTF-16LE", name_.c_str(), trimmed);
        return String(ByteVector(out.data(), static_cast<unsigned>(out.size())), String::UTF16LE).stripWhiteSpace();
    }

    ByteVector render(const String& s) const override
    {
        const ByteVector utf16 = s.data(String::UTF16LE);
        // The suffix asks iconv to put a near equivalent in place of a character the code page
        // lacks.
        const std::string out = Convert((name_ + "//TRANSLIT").c_str(), "UTF-16LE", utf16);
        return ByteVector(out.data(), static_cast<unsigned>(out.size()));
    }

    // False when iconv does not know the code page.
    bool Known() const
    {
        // Opening a converter is the whole test. It matters because Convert returns an empty text
        // for an unknown code page, so with such a handler installed the ID3v1 fields would read
        // as empty.
        const iconv_t cd = iconv_open("UTF-16LE", name_.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        iconv_close(cd);
        return true;
    }

private:
    static std::string Convert(const char* to, const char* from, const ByteVector& in)
    {
        const iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return {};
        // Sized ahead so that the result normally fits in one pass: 3 input bytes get 3 * 4 + 8 =
        // 20 bytes. If they become 6 bytes of UTF-16, dstLeft ends at 14 and the final resize
        // keeps 20 - 14 = 6.
        std::string out(in.size() * 4 + 8, '\0');
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        while (srcLeft > 0) {
            if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
                break;
            // Any other error, such as a full output buffer, ends the loop and keeps what was
            // converted up to then.
            if (errno != EILSEQ && errno != EINVAL)
                break;
            ++src; // skip a byte the code page cannot convert
            --srcLeft;
        }
        iconv_close(cd);
        out.resize(out.size() - dstLeft);
        return out;
    }

    std::string name_;
};

// Owns the handler that TagLib refers to by a plain pointer for the whole process; empty while
// Latin-1 is in use.
std::unique_ptr<CodePageHandler> gCodePageHandler;

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t ReadTag(const char16_t* fn, kt::TTaggerData* data) noexcept
{
    if (!data)
        return -1;
    return WithFile(fn, Access::Read, false, [data](FileRef& ref) -> int32_t {
        Tag* tag = ref.tag();
        const PropertyMap props = ref.file()->properties();

        // The ARTIST values are joined with the same separator that WriteTag splits on, so a list
        // of artists survives a read followed by a write.
        const auto artists = props.find("ARTIST");
        const String artist = artists != props.end() && !artists->second.isEmpty()
                                  ? artists->second.toString(ArtistSeparator())
                                  : tag->artist();
        // The order must match targets below: slot i goes to target i, so a name moved in only one
        // of the two lists would return one field as another.
        enum { kPicture, kArtist, kAlbum, kTitle, kGenre, kComment, kGainT, kGainA, kPublisher, kAlbumArtist,
               kLyrics, kComposer, kCopyright, kBpm };
        StringSet out;
        bool ok = out.Set(kArtist, artist) && out.Set(kAlbum, tag->album()) && out.Set(kTitle, tag->title()) &&
                  out.Set(kGenre, tag->genre()) && out.Set(kComment, tag->comment()) &&
                  out.Set(kGainT, FirstOf(props, {"REPLAYGAIN_TRACK_GAIN"})) &&
                  out.Set(kGainA, FirstOf(props, {"REPLAYGAIN_ALBUM_GAIN"})) &&
                  out.Set(kPublisher, FirstOf(props, {"LABEL", "PUBLISHER", "ORGANIZATION"})) &&
                  out.Set(kAlbumArtist, FirstOf(props, {"ALBUMARTIST"})) &&
                  out.Set(kLyrics, FirstOf(props, {"LYRICS"})) && out.Set(kComposer, FirstOf(props, {"COMPOSER"})) &&
                  out.Set(kCopyright, FirstOf(props, {"COPYRIGHT"})) && out.Set(kBpm, FirstOf(props, {"BPM"}));
        // The picture is fetched only on request; otherwise its slot stays null.
        if (ok && data->need_picture != 0)
            ok = out.SetBytes(kPicture, ReadPicture(ref.file()));
        // Nothing has been written to the caller's variables yet and nothing after this point can
        // fail, so the caller gets either the full set or no change at all.
        if (!ok)
            return -1;
        const uint64_t year = NumberOf(props, "DATE", tag->year());
        const uint64_t track = NumberOf(props, "TRACKNUMBER", tag->track());

        // Every variable the caller pointed at is written.
        kt::BSTR* targets[] = {data->picture_data, data->artist, data->album, data->title, data->genre,
                               data->comment, data->replaygain_t, data->replaygain_a, data->publisher,
                               data->albumartist, data->lyrics, data->composer, data->copyright, data->bpm};
        // A null target means the caller does not want that text; its string stays in out and is
        // freed on return. For an absent field the target receives null.
        for (size_t i = 0; i < std::size(targets); ++i) {
            if (targets[i])
                *targets[i] = out.Take(i);
        }
        if (data->year)
            *data->year = year;
        if (data->tracknumber)
            *data->tracknumber = track;
        return 0;
    });
}

__attribute__((visibility("default"))) int32_t WriteTag(const char16_t* fn, kt::TTaggerData* data) noexcept
{
    if (!data)
        return -1;
    return WithFile(fn, Access::Write, false, [data](FileRef& ref) -> int32_t {
        // setProperties replaces the whole set, so the edits start from what the file holds now.
        // That is how fields this function does not set, such as lyrics, BPM and ReplayGain, are
        // carried over. The fields below are set or removed every time, so the caller must pass
        // each one it wants to keep.
        PropertyMap props = WritableProperties(ref.file());
        const String artist = FromBstr(data->artist);
        if (artist.isEmpty())
            props.erase("ARTIST");
        else
            props.replace("ARTIST", SplitArtists(artist));
        SetText(props, "ALBUM", FromBstr(data->album));
        SetText(props, "TITLE", FromBstr(data->title));
        SetText(props, "GENRE", FromBstr(data->genre));
        SetText(props, "COMMENT", FromBstr(data->comment));
        // LABEL is the first key ReadTag tries for the publisher, so the value written here is the
        // one read back.
        SetText(props, "LABEL", FromBstr(data->publisher));
        SetText(props, "ALBUMARTIST", FromBstr(data->albumartist));
        SetText(props, "COMPOSER", FromBstr(data->composer));
        SetText(props, "COPYRIGHT", FromBstr(data->copyright));
        // A null pointer counts as 0, which removes the number just as a null text removes a text
        // field.
        SetNumber(props, "DATE", data->year ? *data->year : 0);
        SetNumber(props, "TRACKNUMBER", data->tracknumber ? *data->tracknumber : 0);
        ref.file()->setProperties(props);
        return Save(ref);
    });
}

__attribute__((visibility("default"))) int32_t WriteArtwork(const char16_t* fn, const char16_t* picture_data) noexcept
{
    return WithFile(fn, Access::Write, false, [picture_data](FileRef& ref) -> int32_t {
        // The image travels as raw bytes inside a BSTR, so its length is taken in bytes; a count
        // of 16-bit units would lose the last byte of an odd-sized image. An empty picture removes
        // the stored one.
        const ByteVector picture(reinterpret_cast<const char*>(picture_data), kt::SysStringByteLen(picture_data));
        if (!WritePicture(ref.file(), picture))
            return -1;
        return Save(ref);
    });
}

__attribute__((visibility("default"))) int32_t ReadAudioProperties(const char16_t* fn, int32_t* length,
                                                                   int32_t* bitrate, int32_t* samplerate,
                                                                   int32_t* channels) noexcept
{
    // All four results are required, unlike in ReadTag, where a null target is skipped.
    if (!length || !bitrate || !samplerate || !channels)
        return -1;
    return WithFile(fn, Access::Read, true, [=](FileRef& ref) -> int32_t {
        const AudioProperties* p = ref.audioProperties();
        // Tested before the first assignment, so a failed call leaves the four variables
        // unchanged.
        if (!p)
            return -1;
        *length = p->lengthInMilliseconds();
        *bitrate = p->bitrate();
        *samplerate = p->sampleRate();
        *channels = p->channels();
        return 0;
    });
}

// 0 (or a code page iconv does not know) turns back to Latin-1.
__attribute__((visibility("default"))) void TagLib_SetTagCodePage(uint32_t new_cp) noexcept
{
    try {
        auto handler = new_cp != 0 ? std::make_unique<CodePageHandler>(new_cp) : nullptr;
        // An unknown code page is dropped here, before TagLib sees the handler; the null pointer
        // passed below then selects TagLib's default handler.
        if (handler && !handler->Known())
            handler.reset();
        // TagLib is switched over first, because the assignment after it destroys the old handler,
        // which TagLib would otherwise still point at.
        ID3v1::Tag::setStringHandler(handler.get());
        gCodePageHandler = std::move(handler);
    } catch (...) {
        // Creating the handler can run out of memory. The order is the same as above: TagLib lets
        // go of the old handler before it is freed.
        ID3v1::Tag::setStringHandler(nullptr);
        gCodePageHandler.reset();
    }
}

} // extern "C"
