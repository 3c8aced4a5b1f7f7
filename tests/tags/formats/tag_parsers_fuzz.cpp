// Feeds the tag readers and writers damaged, truncated and random files and
// checks what must hold for any input: no crash, bounded memory, a clear
// result, and a file whose audio part is never touched.
//
// LLVMFuzzerTestOneInput is the libFuzzer entry point (build this file with
// clang -fsanitize=fuzzer -DKELVORO_LIBFUZZER to use it that way). Without
// libFuzzer this is a plain program that mutates a set of built-in seeds for
// the number of seconds given as its first argument (default 3; a second
// argument fixes the random seed), or replays the files given after
// "--corpus", and ends with status 1 at the first input that breaks a rule.
#include "tags/formats/ape_tag.h"
#include "tags/formats/id3v1.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

using namespace kelvoro;

namespace {

QString gFolder;

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

[[noreturn]] void Broken(const char* rule, const QByteArray& input)
{
    const QString keep = QDir::tempPath() + QStringLiteral("/tag-fuzz-failure.bin");
    WriteAll(keep, input);
    std::fprintf(stderr, "tag fuzz: %s (input of %lld bytes kept in %s)\n", rule, static_cast<long long>(input.size()),
                 qPrintable(keep));
    std::exit(1);
}

uint32_t LE32(const QByteArray& b, qsizetype at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// Where the audio ends: everything before a tag whose footer fits the file.
// Writers and removers must keep at least these bytes.
qsizetype AudioEnd(const QByteArray& b)
{
    const qsizetype trailer = b.size() > 128 && b.mid(b.size() - 128, 3) == "TAG" ? 128 : 0;
    const qsizetype end = b.size() - trailer;
    if (end - 32 <= 0 || !b.mid(end - 32).startsWith("APETAGEX"))
        return end;
    const qsizetype size = LE32(b, end - 32 + 12);
    if (size < 32 || size > end)
        return end;
    qsizetype start = end - size;
    if (start >= 32 && b.mid(start - 32, 8) == "APETAGEX")
        start -= 32;
    return start;
}

void Check(const QByteArray& input)
{
    const QString path = gFolder + QStringLiteral("/input.mp3");
    const qsizetype audioEnd = AudioEnd(input);
    const bool trailer = input.size() > 128 && input.mid(input.size() - 128, 3) == "TAG";
    const bool id3Tagged = input.size() >= 128 && input.mid(input.size() - 128, 3) == "TAG";

    // Reading: a result, limits kept, nothing written.
    WriteAll(path, input);
    TAPETag tag;
    if (!tag.ReadFromFile(path))
        Broken("reading an existing file failed", input);
    qsizetype total = 0;
    for (const TField& f : tag.Fields()) {
        // The key's stored bytes are limited; its UTF-8 form may be longer.
        const QByteArray& key = f.StoredKey.isEmpty() ? f.Name : f.StoredKey;
        if (f.Value.size() > TAPETag::kMaxValueSize || key.size() > TAPETag::kMaxKeySize)
            Broken("an item above the limits was read", input);
        total += f.Value.size() + key.size();
    }
    if (tag.Fields().size() >= TAPETag::kMaxItemCount || total > input.size())
        Broken("more was read than the file holds", input);
    TID3v1Tag id3;
    if (ReadID3v1(path, id3) != id3Tagged)
        Broken("the ID3v1 trailer was misread", input);
    if (ReadAll(path) != input)
        Broken("reading changed the file", input);

    // Writing keeps the audio and any trailer, and reads back.
    tag.EditField(QByteArray("Title"), QByteArray("fuzz"));
    if (!tag.WriteToFile(path))
        Broken("writing failed", input);
    const QByteArray written = ReadAll(path);
    if (written.left(audioEnd) != input.left(audioEnd))
        Broken("writing changed the audio", input);
    if (trailer && written.right(128) != input.right(128))
        Broken("writing lost the ID3v1 trailer", input);
    // Unless the kept audio happens to spell "TAG" 128 bytes before the new
    // end, which any reader takes for an ID3v1 trailer.
    const bool looksTrailed = !trailer && written.size() > 128 && written.mid(written.size() - 128, 3) == "TAG";
    TAPETag back;
    if (!looksTrailed && (!back.ReadFromFile(path) || back.SeekField("Title") != "fuzz"))
        Broken("the written tag does not read back", input);
    if (!looksTrailed) {
        // Every item written comes back, in order, with its name and value.
        bool same = back.Fields().size() == tag.Fields().size();
        for (qsizetype i = 0; same && i < tag.Fields().size(); ++i)
            same = back.Fields()[i].Name == tag.Fields()[i].Name && back.Fields()[i].Value == tag.Fields()[i].Value;
        if (!same)
            Broken("the written tag lost items", input);
    }

    // Removing keeps the audio and the trailer, or refuses and changes nothing.
    WriteAll(path, input);
    const bool removed = TAPETag().RemoveTagFromFile(path);
    const QByteArray after = ReadAll(path);
    if (removed ? after.left(audioEnd) != input.left(audioEnd) || after.size() < audioEnd : after != input)
        Broken("removing damaged the file", input);

    // ID3v1: replacing or appending the trailer leaves the rest alone.
    WriteAll(path, input);
    TID3v1Tag block{};
    std::memcpy(block.data(), "TAGfuzz", 7);
    WriteID3v1(path, block);
    const QByteArray withId3 = ReadAll(path);
    const qsizetype kept = id3Tagged ? input.size() - 128 : input.size();
    if (withId3 != input.left(kept) + QByteArray(block.data(), 128))
        Broken("writing the ID3v1 trailer damaged the file", input);
}

// ---- Seeds and mutations for the plain program ------------------------------

QByteArray LEBytes(uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }

QByteArray Block(uint32_t size, uint32_t count, uint32_t flags)
{
    return "APETAGEX" + LEBytes(2000) + LEBytes(size) + LEBytes(count) + LEBytes(flags) + QByteArray(8, '\0');
}

QByteArray Seed(int kind)
{
    const QByteArray audio(300 + kind * 17, char('a' + kind));
    QByteArray items;
    for (int i = 0; i < 3; ++i)
        items += LEBytes(5) + LEBytes(0) + "Key" + QByteArray::number(i) + '\0' + "value";
    const uint32_t size = uint32_t(items.size() + 32);
    const QByteArray trailer = "TAG" + QByteArray(125, 't');
    switch (kind % 4) {
    case 0: return audio + Block(size, 3, 0xA0000000u) + items + Block(size, 3, 0x80000000u);
    case 1: return audio + items + Block(size, 3, 0) + trailer;
    case 2: return audio + Block(size, 3, 0xA0000000u) + items + Block(size, 3, 0x80000000u) + trailer;
    default: return audio;
    }
}

QByteArray Mutate(QByteArray b, std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick(0, 5);
    const uint32_t interesting[] = {0, 1, 31, 32, 33, 499, 500, 512, 513, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                    20u * 1024 * 1024, 20u * 1024 * 1024 + 1, uint32_t(b.size()),
                                    uint32_t(b.size() + 32)};
    const int rounds = 1 + int(rng() % 4);
    for (int r = 0; r < rounds && !b.isEmpty(); ++r) {
        const qsizetype at = qsizetype(rng() % uint32_t(b.size()));
        switch (pick(rng)) {
        case 0: b[at] = char(rng()); break;
        case 1: b.truncate(at); break;
        case 2:
            if (b.size() >= 4) {
                const uint32_t v = interesting[rng() % std::size(interesting)];
                std::memcpy(b.data() + std::min<qsizetype>(at, b.size() - 4), &v, 4);
            }
            break;
        case 3: b.insert(at, QByteArray(int(rng() % 64), char(rng()))); break;
        case 4: b.append(Block(uint32_t(rng() % (b.size() + 64)), rng() % 600, rng() & 1 ? 0x80000000u : 0)); break;
        default: b.append("TAG" + QByteArray(125, char(rng()))); break;
        }
    }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (gFolder.isEmpty()) {
        char folder[] = "/tmp/kelvoro-tag-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        gFolder = QString::fromLocal8Bit(folder);
    }
    Check(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}

#ifndef KELVORO_LIBFUZZER
int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--corpus") == 0) {
        for (int i = 2; i < argc; ++i) {
            const QByteArray input = ReadAll(QString::fromLocal8Bit(argv[i]));
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        }
        QDir(gFolder).removeRecursively();
        std::printf("tag fuzz: %d inputs of the corpus\n", argc - 2);
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : std::random_device()();
    std::printf("tag fuzz: %d s, seed %u\n", seconds, seed);
    std::mt19937 rng(seed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long inputs = 0;
    while (std::chrono::steady_clock::now() < until) {
        const QByteArray input = inputs < 8 ? Seed(int(inputs)) : Mutate(Seed(int(rng() % 8)), rng);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        ++inputs;
    }
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    QDir(gFolder).removeRecursively();
    std::printf("tag fuzz: %ld inputs, peak memory %ld KiB\n", inputs, usage.ru_maxrss);
    if (usage.ru_maxrss > 1024 * 1024) {
        std::fprintf(stderr, "tag fuzz: memory above 1 GiB\n");
        return 1;
    }
    return 0;
}
#endif
