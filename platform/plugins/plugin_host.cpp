/*
 * Runs LV2 plug-ins, loaded through lilv, as DSPs on audio channels and hands them out as numeric
 * handles. Setting one up resolves a name to a plug-in, creates and wires its instances under the
 * lilv lock, files it in the handle table and only then hooks it to the channel. The audio pull
 * then runs the instances on the channel's buffer, while other calls look the plug-in up by handle
 * and change its parameters through atomics. The table keeps a plug-in alive until it is removed
 * or its channel is freed.
 */
#include "platform/plugins/plugin_host.h"

#include "platform/audio/audio.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace kelvoro::plugins {

using namespace kelvoro::audio;

namespace {

// Process cuts longer buffers into pieces of this size, and the per-port audio buffers hold
// exactly this many floats.
constexpr uint32_t kMaxBlock = 4096;       // frames a plug-in runs at a time
constexpr uint32_t kAtomCapacity = 8192;   // bytes of an atom port's buffer

// ---- the host's features -----------------------------------------------------------

class UridMap {
public:
    // Returns the id already given to this URI, or appends it and uses the new length as its id.
    // The first URI gets 1 and sits at index 0, which leaves 0 free, the value LV2 reserves for no
    // id.
    LV2_URID Map(const char* uri)
    {
        std::lock_guard lock(lock_);
        auto it = ids_.find(uri);
        if (it != ids_.end())
            return it->second;
        uris_.emplace_back(uri);
        const LV2_URID id = LV2_URID(uris_.size());
        ids_.emplace(uris_.back(), id);
        return id;
    }
    const char* Unmap(LV2_URID id)
    {
        std::lock_guard lock(lock_);
        // The lower bound matters: id 0 would otherwise wrap to a huge index.
        return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
    }

private:
    std::mutex lock_;
    std::vector<std::string> uris_;                       // guarded by lock_; index id - 1
    std::unordered_map<std::string, LV2_URID> ids_;       // guarded by lock_
};

// One map for the whole process, so an id means the same URI to every plug-in and to the host.
UridMap& Urids()
{
    static UridMap map;
    return map;
}

LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) { return Urids().Map(uri); }
const char* UnmapUri(LV2_URID_Unmap_Handle, LV2_URID id) { return Urids().Unmap(id); }

// lilv is not thread-safe: its world is used under one lock.
struct World {
    // VstChannelSetDSP holds this across Resolve and Load. Process does not take it, so loading
    // one plug-in does not stall the audio of another.
    std::mutex lock;
    LilvWorld* world = nullptr;
    LilvNode* audioPort = nullptr;
    LilvNode* controlPort = nullptr;
    LilvNode* inputPort = nullptr;
    LilvNode* outputPort = nullptr;
    LilvNode* atomPort = nullptr;
    LilvNode* optional = nullptr;
    LilvNode* logarithmic = nullptr;
    LilvNode* integer = nullptr;
    LilvNode* toggled = nullptr;
    LilvNode* unit = nullptr;
    LilvNode* unitSymbol = nullptr;

    // Scans the installed LV2 bundles, which makes the first use slow, and builds once the nodes
    // that Load compares ports against.
    World()
    {
        world = lilv_world_new();
        lilv_world_load_all(world);
        audioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
        controlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
        inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
        outputPort = lilv_new_uri(world, LV2_CORE__OutputPort);
        atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
        optional = lilv_new_uri(world, LV2_CORE__connectionOptional);
        logarithmic = lilv_new_uri(world, LV2_PORT_PROPS__logarithmic);
        integer = lilv_new_uri(world, LV2_CORE__integer);
        toggled = lilv_new_uri(world, LV2_CORE__toggled);
        unit = lilv_new_uri(world, "http://lv2plug.in/ns/extensions/units#unit");
        unitSymbol = lilv_new_uri(world, "http://lv2plug.in/ns/extensions/units#symbol");
    }
};

World& TheWorld()
{
    static World* w = new World(); // lives as long as the process: plug-ins may still run at exit
    return *w;
}

// ---- a loaded plug-in -----------------------------------------------------------------

struct Param {
    // Index of the port within the plug-in, which differs from the parameter's index in params_ as
    // soon as other kinds of port come in between.
    uint32_t port = 0;
    std::string name;
    std::string unit;
    float min = 0.0f, max = 1.0f, def = 0.0f;
    bool logarithmic = false, integer = false, toggled = false;
    // The setting on a 0..1 scale, shared between the threads that set it and the pull thread. The
    // other fields are filled in by Load before the plug-in gets a handle and stay fixed
    // afterwards.
    std::atomic<float> normalised{0.0f};

    // Turns a 0..1 setting into the value the port expects. With a range of 20 to 20000, 0.5 gives
    // 10010 on a linear port but 20 * 1000^0.5, about 632, on a logarithmic one. A logarithmic
    // port whose minimum is not positive is treated as linear, since the ratio would be
    // meaningless.
    float ToPort(float v) const
    {
        if (toggled)
            return v >= 0.5f ? max : min;
        float x = logarithmic && min > 0.0f && max > min ? min * std::pow(max / min, v) : min + v * (max - min);
        // On an integer port from 0 to 3, a setting of 0.5 gives 1.5 and is rounded to 2.
        if (integer)
            x = std::round(x);
        // std::clamp needs its bounds in order, and a plug-in may declare min above max.
        return std::clamp(x, std::min(min, max), std::max(min, max));
    }
    // The inverse of ToPort, apart from rounding and toggling: 632 in a logarithmic range of 20 to
    // 20000 comes back as about 0.5.
    float FromPort(float x) const
    {
        // An empty range would divide by zero below.
        if (max == min)
            return 0.0f;
        // A value of zero or less has no logarithm; it falls through to the linear form, where it
        // lies below min and clamps to 0.
        if (logarithmic && min > 0.0f && max > min && x > 0.0f)
            return std::clamp(std::log(x / min) / std::log(max / min), 0.0f, 1.0f);
        return std::clamp((x - min) / (max - min), 0.0f, 1.0f);
    }
};

class Plugin {
public:
    ~Plugin()
    {
        // LV2 wants an active instance deactivated before it is freed. Load activates each
        // instance it puts in this list before it can return, so this also holds after a load that
        // failed halfway.
        for (LilvInstance* in : instances_) {
            lilv_instance_deactivate(in);
            lilv_instance_free(in);
        }
    }

    // Pull thread (the channel's DSP): splits the block, runs every instance.
    static void Run(Handle, Handle, float* buffer, uint32_t length, void* user)
    {
        // The length is in bytes of interleaved 32-bit floats: 4096 bytes in stereo are 1024
        // samples, or 512 frames.
        static_cast<Plugin*>(user)->Process(buffer, length / 4 / uint32_t(static_cast<Plugin*>(user)->chans_));
    }

    void Process(float* buffer, uint32_t frames)
    {
        // Settings are read once per call and copied to each instance, so a change takes effect at
        // the next pull and the channels of a mono plug-in stay in step.
        for (size_t i = 0; i < params_.size(); ++i) {
            const float port = params_[i]->ToPort(params_[i]->normalised.load(std::memory_order_relaxed));
            for (auto& controls : controls_)
                controls[params_[i]->port] = port;
        }
        // Mirrors the choice made in Load: a plug-in with one audio input has one instance per
        // channel, and instance k handles channel k; otherwise a single instance takes all
        // channels.
        const int perInstance = audioIn_.size() == 1 ? 1 : chans_;
        // 10000 frames run as 4096, 4096 and 1808.
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min(kMaxBlock, frames - done);
            float* block = buffer + size_t(done) * chans_;
            for (size_t k = 0; k < instances_.size(); ++k) {
                for (int c = 0; c < perInstance; ++c) {
                    // LV2 audio ports are not interleaved, so each channel is picked out into its
                    // own buffer. In stereo, frame f has its left sample at 2f and its right one
                    // at 2f + 1.
                    float* in = inputs_[k][size_t(c)].data();
                    const int ch = perInstance == 1 ? int(k) : c;
                    for (uint32_t f = 0; f < n; ++f)
                        in[f] = block[size_t(f) * chans_ + ch];
                }
                // The plug-in replaces this size with the length of what it wrote, so the room
                // available has to be stated again before each run: 8192 - 8 = 8184 bytes, as an
                // atom's size leaves out its own header.
                for (auto& atoms : atomOut_[k])
                    atoms->atom.size = kAtomCapacity - sizeof(LV2_Atom);
                lilv_instance_run(instances_[k], n);
                // The result goes back over the same samples. This is sound because the inputs
                // were copied out before the run, and a mono instance touches only its own
                // channel.
                for (int c = 0; c < perInstance; ++c) {
                    const float* out = outputs_[k][size_t(c)].data();
                    const int ch = perInstance == 1 ? int(k) : c;
                    for (uint32_t f = 0; f < n; ++f)
                        block[size_t(f) * chans_ + ch] = out[f];
                }
            }
            done += n;
        }
    }

    // Loading and wiring, under the world's lock.
    int Load(World& w, const LilvPlugin* p, int freq, int chans);

    std::string name_, uri_;
    int chans_ = 0;
    // Port indexes in the plug-in's order; the position in the list is the channel the port
    // carries.
    std::vector<uint32_t> audioIn_, audioOut_;
    // The position here is the parameter index callers use. Held by pointer because a Param
    // contains an atomic and cannot be moved.
    std::vector<std::unique_ptr<Param>> params_;
    std::vector<LilvInstance*> instances_;
    // Indexed by port number and as long as the port count, so control outputs have a place to
    // write as well.
    std::vector<std::vector<float>> controls_;                 // per instance: a value per port
    std::vector<std::vector<std::vector<float>>> inputs_, outputs_; // per instance, per audio port
    // These two own the atom buffers; atomOut_ points into the second so that Process can reset
    // the sizes.
    std::vector<std::vector<std::unique_ptr<LV2_Atom_Sequence[]>>> atomIn_, atomOut_raw_;
    std::vector<std::vector<LV2_Atom_Sequence*>> atomOut_;
    // Filled in by VstChannelSetDSP after loading: the channel, and the DSP and the free callback
    // set on it, both needed again for removal.
    Handle channel = 0;
    Handle dsp = 0;
    Handle freeSync = 0;
};

// Returns AUDIO_OK or an error code. A failure can leave the object partly filled; the caller then
// drops it and the destructor releases the instances created so far.
int Plugin::Load(World& w, const LilvPlugin* p, int freq, int chans)
{
    chans_ = chans;
    if (LilvNode* n = lilv_plugin_get_name(p)) {
        name_ = lilv_node_as_string(n);
        lilv_node_free(n);
    }
    uri_ = lilv_node_as_uri(lilv_plugin_get_uri(p));

    // Features: the ones the host gives; a plug-in needing another is refused.
    static LV2_URID_Map map{nullptr, MapUri};
    // Static, like the map above, because plug-ins may keep these pointers for as long as they
    // run.
    static LV2_URID_Unmap unmap{nullptr, UnmapUri};
    static const int32_t minBlock = 1, maxBlock = int32_t(kMaxBlock);
    const float rate = float(freq);
    const LV2_URID intType = Urids().Map(LV2_ATOM__Int), floatType = Urids().Map(LV2_ATOM__Float);
    // The entry of zeros ends the list. The block limits promise what Process delivers: between 1
    // and kMaxBlock frames per run.
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, Urids().Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, Urids().Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, Urids().Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, Urids().Map("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float),
         floatType, &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature mapF{LV2_URID__map, &map}, unmapF{LV2_URID__unmap, &unmap}, optF{LV2_OPTIONS__options, options};
    LV2_Feature boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapF, &unmapF, &optF, &boundedF, nullptr};
    // A required feature that is not in the list above means the plug-in cannot work here, so it
    // is refused before anything is created.
    LilvNodes* required = lilv_plugin_get_required_features(p);
    bool supported = true;
    LILV_FOREACH (nodes, i, required) {
        const char* f = lilv_node_as_uri(lilv_nodes_get(required, i));
        bool known = false;
        for (const LV2_Feature* const* g = features; *g; ++g)
            known = known || std::strcmp((*g)->URI, f) == 0;
        supported = supported && known;
    }
    lilv_nodes_free(required);
    if (!supported)
        return AUDIO_ERROR_NOTAVAIL;

    // Ports: audio in and out, control in (the parameters) and out, atoms.
    const uint32_t ports = lilv_plugin_get_num_ports(p);
    // lilv reports a bound or default the plug-in does not declare as NaN, hence the isnan checks
    // further down.
    std::vector<float> mins(ports), maxs(ports), defs(ports);
    lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
    std::vector<uint32_t> atomIns, atomOuts, unconnected;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        const bool in = lilv_port_is_a(p, port, w.inputPort);
        if (lilv_port_is_a(p, port, w.audioPort)) {
            (in ? audioIn_ : audioOut_).push_back(i);
        } else if (lilv_port_is_a(p, port, w.controlPort)) {
            // Control outputs are not parameters, but they are still connected below.
            if (!in)
                continue;
            auto prm = std::make_unique<Param>();
            prm->port = i;
            if (LilvNode* n = lilv_port_get_name(p, port)) {
                prm->name = lilv_node_as_string(n);
                lilv_node_free(n);
            }
            prm->min = std::isnan(mins[i]) ? 0.0f : mins[i];
            prm->max = std::isnan(maxs[i]) ? 1.0f : maxs[i];
            prm->def = std::isnan(defs[i]) ? prm->min : defs[i];
            prm->logarithmic = lilv_port_has_property(p, port, w.logarithmic);
            prm->integer = lilv_port_has_property(p, port, w.integer);
            prm->toggled = lilv_port_has_property(p, port, w.toggled);
            // The unit is itself a node with a symbol of its own, so this takes two lookups.
            // Without either, the unit stays empty.
            if (LilvNodes* units = lilv_port_get_value(p, port, w.unit)) {
                const LilvNode* u = lilv_nodes_get_first(units);
                if (LilvNode* sym = u ? lilv_world_get(w.world, u, w.unitSymbol, nullptr) : nullptr) {
                    prm->unit = lilv_node_as_string(sym);
                    lilv_node_free(sym);
                }
                lilv_nodes_free(units);
            }
            // The parameter starts at the plug-in's default, converted to the 0..1 scale.
            prm->normalised.store(prm->FromPort(prm->def));
            params_.push_back(std::move(prm));
        } else if (lilv_port_is_a(p, port, w.atomPort)) {
            (in ? atomIns : atomOuts).push_back(i);
        } else if (lilv_port_has_property(p, port, w.optional)) {
            unconnected.push_back(i);
        } else {
            return AUDIO_ERROR_NOTAVAIL; // a port kind this host cannot feed
        }
    }
    // On a stereo channel, a plug-in with two inputs and two outputs gets one instance, one with a
    // single input and output gets two, and one with two inputs and one output is refused.
    int count;
    if (audioIn_.size() == size_t(chans) && audioOut_.size() == size_t(chans))
        count = 1;
    else if (audioIn_.size() == 1 && audioOut_.size() == 1)
        count = chans;
    else
        return AUDIO_ERROR_FORMAT;

    const size_t perInstance = audioIn_.size();
    // The instances keep raw pointers into these vectors, so they get their final size before the
    // first port is connected and must not be resized later.
    controls_.assign(size_t(count), std::vector<float>(ports, 0.0f));
    inputs_.assign(size_t(count), std::vector<std::vector<float>>(perInstance, std::vector<float>(kMaxBlock)));
    outputs_.assign(size_t(count), std::vector<std::vector<float>>(perInstance, std::vector<float>(kMaxBlock)));
    atomIn_.resize(size_t(count));
    atomOut_raw_.resize(size_t(count));
    atomOut_.resize(size_t(count));
    const LV2_URID sequenceType = Urids().Map(LV2_ATOM__Sequence);
    const size_t atomUnits = kAtomCapacity / sizeof(LV2_Atom_Sequence);
    for (int k = 0; k < count; ++k) {
        LilvInstance* inst = lilv_plugin_instantiate(p, double(freq), features);
        if (!inst)
            return AUDIO_ERROR_FILEFORM;
        instances_.push_back(inst);
        for (size_t c = 0; c < perInstance; ++c) {
            lilv_instance_connect_port(inst, audioIn_[c], inputs_[size_t(k)][c].data());
            lilv_instance_connect_port(inst, audioOut_[c], outputs_[size_t(k)][c].data());
        }
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            if (lilv_port_is_a(p, port, w.controlPort)) {
                // For parameter ports this is only a first value: Process overwrites it before
                // each run. Control outputs keep what the plug-in writes.
                controls_[size_t(k)][i] = std::isnan(defs[i]) ? 0.0f : defs[i];
                lilv_instance_connect_port(inst, i, &controls_[size_t(k)][i]);
            }
        }
        // Atom ports: an empty sequence in, room for one out.
        for (uint32_t i : atomIns) {
            auto buf = std::make_unique<LV2_Atom_Sequence[]>(atomUnits);
            // A size covering just the sequence body, with no events after it, is a valid empty
            // sequence.
            buf[0].atom.size = sizeof(LV2_Atom_Sequence_Body);
            buf[0].atom.type = sequenceType;
            lilv_instance_connect_port(inst, i, buf.get());
            atomIn_[size_t(k)].push_back(std::move(buf));
        }
        for (uint32_t i : atomOuts) {
            auto buf = std::make_unique<LV2_Atom_Sequence[]>(atomUnits);
            buf[0].atom.size = kAtomCapacity - sizeof(LV2_Atom);
            lilv_instance_connect_port(inst, i, buf.get());
            atomOut_[size_t(k)].push_back(buf.get());
            atomOut_raw_[size_t(k)].push_back(std::move(buf));
        }
        // LV2 allows a null connection for ports marked connectionOptional.
        for (uint32_t i : unconnected)
            lilv_instance_connect_port(inst, i, nullptr);
        lilv_instance_activate(inst);
    }
    return AUDIO_OK;
}

// ---- handles ------------------------------------------------------------------------------

std::mutex g_lock;
// The reference held here is what keeps a plug-in alive for the raw pointer given to its DSP.
std::unordered_map<Handle, std::shared_ptr<Plugin>> g_plugins; // guarded by g_lock
Handle g_next = 0;                                             // guarded by g_lock; handles are never reused

// Looks a handle up and sets the last error when it is unknown. The caller's own reference keeps
// the plug-in valid even if another thread removes the handle meanwhile.
std::shared_ptr<Plugin> Find(Handle h)
{
    std::lock_guard lock(g_lock);
    auto it = g_plugins.find(h);
    if (it == g_plugins.end()) {
        return Fail(AUDIO_ERROR_HANDLE, nullptr);
    }
    return it->second;
}

// Removes a handle from the table and returns its reference, so the plug-in is destroyed in the
// caller, after g_lock is released. An unknown handle gives null without setting an error.
std::shared_ptr<Plugin> Take(Handle h)
{
    std::lock_guard lock(g_lock);
    auto it = g_plugins.find(h);
    if (it == g_plugins.end())
        return nullptr;
    std::shared_ptr<Plugin> p = std::move(it->second);
    g_plugins.erase(it);
    return p;
}

// The channel is being freed: its DSPs no longer run, so its plug-ins go.
void ChannelFreed(Handle, Handle, uint32_t, void* user)
{
    // The user value is the handle, not a pointer, so a plug-in that is already gone is simply not
    // found.
    Take(static_cast<Handle>(reinterpret_cast<uintptr_t>(user)));
}

// Finds a plug-in by the absolute path of its bundle or by its URI, and sets error on each way
// out. The world owns the result. The caller must hold w.lock.
const LilvPlugin* Resolve(World& w, const std::string& name, int* error)
{
    const LilvPlugins* all = lilv_world_get_all_plugins(w.world);
    if (!name.empty() && name.front() == '/') {
        struct stat st {};
        if (::stat((name + "/manifest.ttl").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = AUDIO_ERROR_FILEOPEN;
            return nullptr;
        }
        // Bundle URIs end in a slash; without it the comparison below would not match.
        std::string dir = name.back() == '/' ? name : name + "/";
        LilvNode* bundle = lilv_new_file_uri(w.world, nullptr, dir.c_str());
        lilv_world_load_bundle(w.world, bundle);
        all = lilv_world_get_all_plugins(w.world);
        const LilvPlugin* found = nullptr;
        // A bundle may hold several plug-ins; the first one listed is taken.
        LILV_FOREACH (plugins, i, all) {
            const LilvPlugin* p = lilv_plugins_get(all, i);
            if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle)) {
                found = p;
                break;
            }
        }
        lilv_node_free(bundle);
        *error = found ? AUDIO_OK : AUDIO_ERROR_FILEFORM;
        return found;
    }
    // The urn: test looks only at the start of the name, while "://" may stand anywhere in it.
    if (name.find("://") == std::string::npos && name.rfind("urn:", 0) != 0) {
        *error = AUDIO_ERROR_ILLPARAM; // neither a URI nor an absolute path
        return nullptr;
    }
    LilvNode* uri = lilv_new_uri(w.world, name.c_str());
    const LilvPlugin* p = uri ? lilv_plugins_get_by_uri(all, uri) : nullptr;
    lilv_node_free(uri);
    *error = p ? AUDIO_OK : AUDIO_ERROR_FILEOPEN;
    return p;
}

} // namespace

// Loads a plug-in for the channel's rate and channel count and puts it in the DSP chain. Returns
// its handle, or 0 with the last error set.
Handle VstChannelSetDSP(Handle channel, const std::string& plugin, uint32_t, int priority)
{
    ChannelInfo info;
    if (!ChannelGetInfo(channel, &info))
        return 0;
    auto p = std::make_shared<Plugin>();
    {
        World& w = TheWorld();
        std::lock_guard lock(w.lock);
        int error = AUDIO_OK;
        const LilvPlugin* lp = Resolve(w, plugin, &error);
        if (lp && !lilv_plugin_verify(lp))
            error = AUDIO_ERROR_FILEFORM;
        if (error == AUDIO_OK)
            error = p->Load(w, lp, info.freq, info.chans);
        if (error != AUDIO_OK) {
            return Fail(error, 0);
        }
    }
    Handle h;
    {
        // The handle is filed before the callbacks are set: ChannelFreed needs to find it, and the
        // table must own the plug-in before the DSP gets a raw pointer.
        std::lock_guard lock(g_lock);
        h = ++g_next;
        g_plugins[h] = p;
    }
    p->channel = channel;
    p->freeSync = ChannelSetSync(channel, SYNC_FREE | SYNC_ONETIME, 0, ChannelFreed,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(h)));
    p->dsp = ChannelSetDSP(channel, &Plugin::Run, p.get(), priority);
    if (!p->freeSync || !p->dsp) {
        // Read before the cleanup, so that nothing those calls do to the last error changes what
        // is reported.
        const int error = LastError();
        if (p->freeSync)
            ChannelRemoveSync(channel, p->freeSync);
        Take(h);
        return Fail(error ? error : AUDIO_ERROR_HANDLE, 0);
    }
    SetLastError(AUDIO_OK);
    return h;
}

bool VstChannelRemoveDSP(Handle channel, Handle plugin)
{
    std::shared_ptr<Plugin> p = Find(plugin);
    if (!p)
        return false;
    // A valid handle on another channel is refused, since the DSP and sync below belong to the
    // channel it was set on.
    if (p->channel != channel) {
        return Fail(AUDIO_ERROR_HANDLE, false);
    }
    // This must come before Take, because the DSP holds a raw pointer to the plug-in. The local p
    // keeps it alive until this function returns.
    ChannelRemoveDSP(channel, p->dsp); // waits for a pull in progress
    ChannelRemoveSync(channel, p->freeSync);
    Take(plugin);
    SetLastError(AUDIO_OK);
    return true;
}

// Returns false in each case; the last error tells an unknown handle from an editor that is not
// available.
bool VstEmbedEditor(Handle plugin, void*)
{
    if (!Find(plugin))
        return false;
    return Fail(AUDIO_ERROR_NOTAVAIL, false);
}

bool VstGetInfo(Handle plugin, VstInfo* info)
{
    std::shared_ptr<Plugin> p = Find(plugin);
    if (!p)
        return false;
    // A null info is allowed and just tests the handle.
    if (info) {
        info->name = p->name_;
        info->uri = p->uri_;
        // Ports are counted per instance: a mono plug-in on a stereo channel reports 1 input, 1
        // output and 2 instances.
        info->inputs = int(p->audioIn_.size());
        info->outputs = int(p->audioOut_.size());
        info->instances = int(p->instances_.size());
        info->params = int(p->params_.size());
    }
    SetLastError(AUDIO_OK);
    return true;
}

namespace {
// Checks the index and sets the last error when it is out of range. The pointer is valid only
// while the caller holds its reference to the plug-in.
Param* ParamOf(Plugin& p, int index)
{
    if (index < 0 || size_t(index) >= p.params_.size()) {
        return Fail(AUDIO_ERROR_ILLPARAM, nullptr);
    }
    return p.params_[size_t(index)].get();
}
} // namespace

float VstGetParam(Handle plugin, int index)
{
    std::shared_ptr<Plugin> p = Find(plugin);
    Param* prm = p ? ParamOf(*p, index) : nullptr;
    // Real settings lie in 0..1, so -1 can only mean failure.
    if (!prm)
        return -1.0f;
    SetLastError(AUDIO_OK);
    return prm->normalised.load();
}

bool VstSetParam(Handle plugin, int index, float value)
{
    std::shared_ptr<Plugin> p = Find(plugin);
    Param* prm = p ? ParamOf(*p, index) : nullptr;
    if (!prm)
        return false;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0.0f && value <= 1.0f)) {
        return Fail(AUDIO_ERROR_ILLPARAM, false);
    }
    // Stored as given, without rounding: 0.5 on an integer port from 0 to 3 reads back as 0.5
    // although the plug-in gets 2.
    prm->normalised.store(value);
    SetLastError(AUDIO_OK);
    return true;
}

int VstGetParamCount(Handle plugin)
{
    std::shared_ptr<Plugin> p = Find(plugin);
    // Tells an unknown handle (-1) from a plug-in without parameters (0).
    if (!p)
        return -1;
    SetLastError(AUDIO_OK);
    return int(p->params_.size());
}

bool VstGetParamInfo(Handle plugin, int index, VstParamInfo* info)
{
    std::shared_ptr<Plugin> p = Find(plugin);
    Param* prm = p ? ParamOf(*p, index) : nullptr;
    if (!prm)
        return false;
    if (info) {
        *info = VstParamInfo{};
        CopyParamText(info->name, prm->name);
        CopyParamText(info->unit, prm->unit);
        // The text shows the value the plug-in receives, not the 0..1 setting.
        const float value = prm->ToPort(prm->normalised.load());
        char text[32];
        if (prm->toggled)
            std::snprintf(text, sizeof text, "%s", value >= 0.5f * (prm->min + prm->max) ? "on" : "off");
        else if (prm->integer)
            std::snprintf(text, sizeof text, "%.0f", double(value));
        else
            std::snprintf(text, sizeof text, "%.2f", double(value));
        CopyParamText(info->display, text);
        info->defaultValue = prm->FromPort(prm->def);
    }
    SetLastError(AUDIO_OK);
    return true;
}

// Copies at most 15 bytes and a terminator, without splitting a UTF-8 character. For 14 ASCII
// letters followed by a two-byte character, n starts at 15, inside that character, and drops to
// 14. Text of 15 bytes or fewer is copied whole.
void CopyParamText(char (&field)[16], const std::string& text)
{
    size_t n = std::min<size_t>(text.size(), 15);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // text[n] continues a character: cut before that character's start
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace kelvoro::plugins
