// The collection item types of the shared files: declared defaults, copying
// between items, the collections' own operations and the device lookup.
#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/settings_types.h"
#include "core/settings/shared/sound_devices.h"

#include "platform/audio/testing/test_backend.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace kelvoro;
using kelvoro::test::Crlf;
namespace tb = kelvoro::audio::testbackend;

namespace {

// Checks the item types that make up the settings files, without touching a file on disk. Text
// turns an object into a tree and then into the stored text, which shows which keys are written;
// the opposite way runs through ParseObjectText and ApplyObject. Copies between items go through
// AssignTo, directly or by way of a collection's SetItem, and carry only chosen fields. The device
// tests fill a list of pretend devices inside a tb::Scope, which has to exist before the first
// AddDevice; the order of adding gives the indices that DeviceIdx is expected to return.
QByteArray Text(const TPersistentObject& o) { return ObjectToText(ComponentToObject(o)); }

} // namespace

TEST(SettingsTypes, PlaylistTabWithItsDefaultsHoldsOnlyKeysWithoutDeclaredDefault)
{
    // An untouched tab still writes four keys: those have no declared default and appear whatever
    // they hold. Other keys are left out while they equal their default.
    TPlaylistTab tab;
    EXPECT_EQ(Text(tab), Crlf("object TPlaylistTab\n"
                              "  TabType = 0\n"
                              "  ShowQuickAccessFolders = False\n"
                              "  LibraryId = 0\n"
                              "  Cols = <>\n"
                              "end\n"));
    tab.Caption = QStringLiteral("News");
    tab.AuxBreak = false;
    tab.ScheduleSortColumn = 2;
    tab.Color = 0x0000FF;
    tab.QuickAccessFolders = QStringList{"/music"};
    tab.Cols.Add().Width = 80;
    // Changed keys appear at their fixed place, not in the order of assignment: AuxBreak was set
    // before QuickAccessFolders but is written after it. AuxBreak = False appears because False is
    // not its default. The colour keeps red in the lowest byte, so 0x0000FF is written as clRed.
    EXPECT_EQ(Text(tab), Crlf("object TPlaylistTab\n"
                              "  Caption = 'News'\n"
                              "  TabType = 0\n"
                              "  ShowQuickAccessFolders = False\n"
                              "  QuickAccessFolders.Strings = (\n"
                              "    '/music')\n"
                              "  LibraryId = 0\n"
                              "  Cols = <\n"
                              "    item\n"
                              "      Width = 80\n"
                              "      Pos = -1\n"
                              "      Visible = False\n"
                              "    end>\n"
                              "  AuxBreak = False\n"
                              "  ScheduleSortColumn = 2\n"
                              "  Color = clRed\n"
                              "end\n"));
}

TEST(SettingsTypes, ItemsCopyWhatTheirAssignToNames)
{
    TAutoJingle a;
    a.Name = QStringLiteral("A");
    a.Enabled = false;
    a.Cooldown = 5;
    a.Probability = 40;
    a.CondField2 = cfBpm;
    a.IntroFilterMaxDurationValue = 9000;
    a.PosSpecial = psIntro;
    a.SkipFTList = QStringList{"ads"};
    TAutoJingles jingles;
    jingles.Add().Cooldown = 77;
    // SetItem copies into the existing entry instead of replacing it, so whatever AssignTo leaves
    // out survives. Cooldown stays 77 and does not become 5, and the name gains " (copy)".
    jingles.SetItem(0, a);
    const TAutoJingle& copy = jingles[0];
    EXPECT_EQ(copy.Name, QStringLiteral("A (copy)"));
    EXPECT_EQ(copy.Cooldown, 77);
    EXPECT_FALSE(copy.Enabled);
    EXPECT_EQ(copy.Probability, 40);
    EXPECT_EQ(copy.CondField2, cfBpm);
    EXPECT_EQ(copy.IntroFilterMaxDurationValue, 9000);
    EXPECT_EQ(copy.PosSpecial, psIntro);
    EXPECT_EQ(copy.SkipFTList, QStringList{"ads"});

    TPlFileType src;
    src.Name = QStringLiteral("Src");
    src.Id = QStringLiteral("src");
    src.Color = 1;
    src.Mix = 1.5f;
    src.MixPointThreshold = 0.5;
    src.SkipFTList = QStringList{"x"};
    src.SkipBeforeFTList = QStringList{"y"};
    src.NoDSP = true;
    src.BedLevel = -3;
    TPlFileType dst;
    dst.Name = QStringLiteral("Dst");
    // Only part of a file type is copied: Mix, SkipFTList and BedLevel arrive, while Name, Id,
    // Color, MixPointThreshold, SkipBeforeFTList and NoDSP keep the target's values. A new field
    // has to be placed on one side or the other deliberately.
    src.AssignTo(dst);
    EXPECT_EQ(dst.Name, QStringLiteral("Dst"));
    EXPECT_TRUE(dst.Id.isEmpty());
    EXPECT_EQ(dst.Color, clNone);
    EXPECT_FLOAT_EQ(dst.Mix, 1.5f);
    EXPECT_DOUBLE_EQ(dst.MixPointThreshold, 0.19952623149688797);
    EXPECT_EQ(dst.SkipFTList, QStringList{"x"});
    EXPECT_TRUE(dst.SkipBeforeFTList.isEmpty());
    EXPECT_FALSE(dst.NoDSP);
    EXPECT_EQ(dst.BedLevel, -3);

    TPlaylistTab tabSrc;
    tabSrc.Caption = QStringLiteral("T");
    tabSrc.FileName = QStringLiteral("f.m3u");
    tabSrc.TabType = 2;
    tabSrc.AuxVolume = 5;
    TPlaylistTab tabDst;
    tabSrc.AssignTo(tabDst);
    EXPECT_EQ(tabDst.Caption, QStringLiteral("T"));
    EXPECT_EQ(tabDst.FileName, QStringLiteral("f.m3u"));
    EXPECT_EQ(tabDst.TabType, 2);
    // AuxVolume is not part of the copy: the target keeps its default 1000 although the source
    // holds 5.
    EXPECT_EQ(tabDst.AuxVolume, 1000);

    TRemoteUser user;
    user.Username = QStringLiteral("u");
    user.Password = QStringLiteral("p");
    user.Permissions = 1u << upAdmin;
    TRemoteUser userCopy;
    user.AssignTo(userCopy);
    EXPECT_EQ(userCopy.Username, QStringLiteral("u"));
    EXPECT_EQ(userCopy.Password, QStringLiteral("p"));
    EXPECT_EQ(userCopy.Permissions, 1u << upAdmin);

    TCustomEncoder enc;
    enc.Name = QStringLiteral("n");
    enc.CommandLine = QStringLiteral("c");
    enc.ContentType = QStringLiteral("t");
    TCustomEncoders encoders;
    encoders.Add();
    encoders.SetItem(0, enc);
    EXPECT_EQ(encoders[0].CommandLine, QStringLiteral("c"));
    EXPECT_EQ(encoders[0].ContentType, QStringLiteral("t"));
    // SetItem never extends the collection. With one entry only index 0 is valid, so index 1
    // throws.
    EXPECT_THROW(encoders.SetItem(1, enc), std::out_of_range);
}

namespace {

// A cart button that records what its setters were called with.
class RecordingCartItem : public TCartItem {
public:
    // Each override notes the call first and then passes it on, so the item still stores the value
    // like a normal button. This works only while the setters are virtual and the copying and
    // reading code calls them instead of writing fields.
    void SetFN(const QString& v) override { calls << "FN=" + v; TCartItem::SetFN(v); }
    void SetTitle(const QString& v) override { calls << "Title=" + v; TCartItem::SetTitle(v); }
    void SetLen(int v) override { calls << QStringLiteral("Len=%1").arg(v); TCartItem::SetLen(v); }
    void SetColor(int v) override { calls << QStringLiteral("Color=%1").arg(v); TCartItem::SetColor(v); }
    void SetVolume(int v) override { calls << QStringLiteral("Volume=%1").arg(v); TCartItem::SetVolume(v); }
    void SetFontColor(int v) override { calls << QStringLiteral("FontColor=%1").arg(v); TCartItem::SetFontColor(v); }
    void SetLoop(bool v) override { calls << QStringLiteral("Loop=%1").arg(v); TCartItem::SetLoop(v); }
    QStringList calls;
};

} // namespace

TEST(SettingsTypes, CartItemsGoThroughTheirSetters)
{
    TCartItem item;
    EXPECT_EQ(item.GetColor(), 0xC0DCC0);
    // The colour 0xC0DCC0 is the default and is therefore missing here; the two playlist keys are
    // written even when unchanged.
    EXPECT_EQ(Text(item), Crlf("object TCartItem\n"
                               "  OverridePlaylistVol = False\n"
                               "  PlaylistVol = 100\n"
                               "end\n"));
    item.SetColor(0xFF);
    item.SetFN(QStringLiteral("a.mp3"));
    item.SetTitle(QStringLiteral("A"));
    item.SetLen(3000);
    item.SetLoop(true);
    item.SetVolume(50);
    item.SetFontColor(0xFFFFFF);
    item.PlaylistVol = 80;

    RecordingCartItem dest;
    item.AssignTo(dest);
    // The order is that of AssignTo, not of the calls above, where FontColor came last. The
    // numbers are decimal: 0xFF is 255 and 0xFFFFFF is 16777215.
    EXPECT_EQ(dest.calls, (QStringList{"Color=255", "FontColor=16777215", "FN=a.mp3", "Title=A", "Len=3000",
                                       "Loop=1", "Volume=50"}));
    // PlaylistVol is a plain field: it is copied, but no setter call is recorded for it.
    EXPECT_EQ(dest.PlaylistVol, 80);

    // Reading a file reaches the setters too.
    TOTObject tree;
    QString error;
    ASSERT_TRUE(ParseObjectText(Crlf("object TCartItem\n  Color = clMoneyGreen\n  Title = 'B'\nend\n"), tree, &error));
    RecordingCartItem read;
    read.calls.clear();
    ApplyObject(read, tree);
    // The setters run in file order, and SetColor is called even though clMoneyGreen, 0xC0DCC0 or
    // 12639424, is the colour the item already has.
    EXPECT_EQ(read.calls, (QStringList{"Color=12639424", "Title=B"}));
}

TEST(SettingsTypes, CollectionOperations)
{
    TIntegerArr ints;
    ints.Add().Value = 1;
    ints.Add().Value = 3;
    // Insert puts the new item before the one now at index 1, so 1, 3 becomes 1, 2, 3.
    ints.Insert(1).Value = 2;
    ASSERT_EQ(ints.Count(), 3);
    EXPECT_EQ(ints[0].Value, 1);
    EXPECT_EQ(ints[1].Value, 2);
    EXPECT_EQ(ints[2].Value, 3);
    // With three items, Insert(5) lies beyond the end and throws instead of appending or filling
    // the gap. Reading index 3 is checked in the same way.
    EXPECT_THROW(ints.Insert(5), std::out_of_range);
    EXPECT_THROW(ints[3], std::out_of_range);

    TMyColumns cols;
    // Filled beforehand to show that the call sets the length too: with no columns the three old
    // values must be gone.
    std::vector<int> widths{9, 9, 9};
    cols.GetWidthArray(widths);
    EXPECT_TRUE(widths.empty());
    cols.Add().Width = 100;
    TMyColumn& second = cols.Add();
    second.Width = 50;
    second.Pos = 0;
    std::vector<int> order;
    cols.GetWidthArray(widths);
    cols.GetOrderArray(order);
    EXPECT_EQ(widths, (std::vector<int>{100, 50}));
    // The first column never had its Pos set, so its default -1 is passed on as it is; a caller
    // has to expect -1 among the positions.
    EXPECT_EQ(order, (std::vector<int>{-1, 0}));

    TFXParams fx;
    fx.AutoAmpOn = true;
    fx.AutoAmpPrs = QStringLiteral("Radio");
    // Reset restores the four preset numbers only. The switch and the preset name stay, so
    // afterwards the name can stand beside values that are not its own.
    fx.Reset();
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.target_lev, 1.0f);
    EXPECT_NEAR(fx.AutoAmpPreset.quiet_lev, 0.035481339, 1e-7);
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.rate, 0.1f);
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.delay, 1.0f);
    EXPECT_TRUE(fx.AutoAmpOn);
    EXPECT_EQ(fx.AutoAmpPrs, QStringLiteral("Radio"));
}

namespace {

// Single bits that are combined with | for one device; a device without kEnabled counts as
// switched off.
constexpr uint32_t kEnabled = 1, kLoopback = 8, kInput = 16;

} // namespace

TEST(SoundDevices, DeviceIndexFollowsTheMatchScores)
{
    tb::Scope scope;
    // Added first and so index 0, the result the ":default" row expects.
    tb::AddDevice(tb::Family::Record, "default", "Default");
    tb::AddDevice(tb::Family::Record, "hw:0", "Card A");    // 1: driver matches
    tb::AddDevice(tb::Family::Record, "hw:9", "Studio");    // 2: name matches
    tb::AddDevice(tb::Family::Record, "hw:2", "Studio");    // 3: a later name match wins
    tb::AddDevice(tb::Family::Record, "hw:0", "Other");     // 4: another driver-only match
    tb::AddDevice(tb::Family::Record, "HW:3", "STUDIO 2");  // 5: both, letter case ignored
    tb::AddDevice(tb::Family::Record, "hw:3", "Studio 2");  // 6: never reached

    struct Case {
        const char* id;
        const char* name;
        int expected;
    };
    const Case cases[] = {
        {"hw:0", "nothing", 1},     // the first driver-only match
        {"hw:0", "Studio", 3},      // a name match beats a driver match; the later name wins
        {"hw:3", "Studio 2", 5},    // both: the search ends
        {"hw:x", "nobody", -2},     // a plain input that is not there
        {":default", "whatever", 0},
    };
    for (const Case& c : cases) {
        TInputDevice in;
        in.Method = 0;
        in.DeviceID = QString::fromUtf8(c.id);
        in.DeviceName2 = QString::fromUtf8(c.name);
        // For "hw:0" with "Studio", device 1 matches by driver, 2 by name and 3 by name again,
        // which replaces 2; device 4 matches by driver only and cannot displace it. Among
        // driver-only matches the first one stays, so "hw:0" with "nothing" gives 1 and not 4.
        EXPECT_EQ(in.DeviceIdx(), c.expected) << c.id << " / " << c.name;
    }
}

TEST(SoundDevices, MethodsAndPseudoDevices)
{
    tb::Scope scope;
    tb::AddDevice(tb::Family::Wasapi, "sink", "Speakers", kEnabled);
    tb::AddDevice(tb::Family::Wasapi, "sink.monitor", "Speakers", kEnabled | kLoopback | kInput);
    tb::AddDevice(tb::Family::Wasapi, "mic-off", "Mic", kInput);
    // Index 3. It shares its name with the disabled device at index 2, so a search by name alone
    // would stop too early.
    tb::AddDevice(tb::Family::Wasapi, "mic", "Mic", kEnabled | kInput);
    tb::AddDevice(tb::Family::Asio, "jack:default", "JACK (default)");

    TOutputDevice out;
    out.Method = 0;
    out.DeviceID = QStringLiteral(":default");
    // The two pseudo names give indices although this test adds no plain output device: 1 for
    // ":default" and 0 for ":decode".
    EXPECT_EQ(out.DeviceIdx(), 1);
    EXPECT_TRUE(out.IsDefault());
    out.DeviceID = QStringLiteral(":decode");
    EXPECT_EQ(out.DeviceIdx(), 0);
    EXPECT_TRUE(out.IsNoSound());
    out.DeviceID = QStringLiteral("nowhere");
    out.DeviceName2 = QStringLiteral("no such output");
    EXPECT_EQ(out.DeviceIdx(), -1);
    // An output that cannot be found is not the same as one set to no sound, so -1 must not be
    // read as silence.
    EXPECT_FALSE(out.IsNoSound());

    // WASAPI-style search for a mixer item with another device: disabled,
    // loopback and other-direction devices are skipped.
    TInputDevice in;
    in.Method = 1;
    in.DeviceID = QStringLiteral("mic");
    in.DeviceName2 = QStringLiteral("Mic");
    EXPECT_EQ(in.DeviceIdx(), 3);
    in.DeviceID = QStringLiteral("sink.monitor");
    in.DeviceName2 = QStringLiteral("Speakers");
    // Device 1 matches by both id and name and is an enabled input, so the loopback bit alone
    // rules it out. A failed search gives -3 here, but -2 for a plain input, so callers should
    // test for a negative result, not for one number.
    EXPECT_EQ(in.DeviceIdx(), -3);
    out.Method = 1;
    out.DevType = odMixer;
    out.DeviceID = QStringLiteral("sink");
    // With the name empty, the id alone has to find the device.
    out.DeviceName2 = QString();
    EXPECT_EQ(out.DeviceIdx(), 0);
    out.DeviceID = QStringLiteral("gone");
    EXPECT_EQ(out.DeviceIdx(), -1);
    // Method 1 as a regular device, or the default, takes the plain search.
    out.SetIsDefault(true);
    EXPECT_EQ(out.DeviceID, QStringLiteral(":default"));
    EXPECT_EQ(out.DeviceIdx(), 1);
    // Switching the default off does not bring back the earlier id "gone"; the device stays
    // ":default" until a new DeviceID is set.
    out.SetIsDefault(false);
    EXPECT_EQ(out.DeviceID, QStringLiteral(":default"));

    TInputDevice asio;
    asio.Method = 2;
    asio.DeviceID = QStringLiteral("jack:default");
    // The id is enough here, as no name was set. It is compared as a whole: "jack:other" below
    // shares the "jack:" part and still finds nothing.
    EXPECT_EQ(asio.DeviceIdx(), 0);
    asio.DeviceID = QStringLiteral("jack:other");
    asio.DeviceName2 = QStringLiteral("none");
    EXPECT_EQ(asio.DeviceIdx(), -1);

    // Methods outside 0 to 2 give -1 even for ":default", which does have an index under method 0.
    for (int method : {-1, -2, 3}) {
        TInputDevice d;
        d.Method = method;
        d.DeviceID = QStringLiteral(":default");
        EXPECT_EQ(d.DeviceIdx(), -1) << method;
    }
    TInputDevice none;
    // A newly made input counts as no sound until a device is chosen.
    EXPECT_TRUE(none.IsNoSound());
}
