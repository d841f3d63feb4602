// Effect buses in the engine: the order in which chains run and buses are summed, the slot and
// parameter calls, emitters moving between buses, and the registry's hold on effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Effects/EQEffect.h"
#include "Files/Sound/Effects/FilterEffects.h"

namespace {

// An effect that notes its name each time it runs and adds its step to every sample.
class MarkEffect final : public AudioEffect {
public:
    // The log is held by reference and shared by all effects of a test, so a single list shows the
    // order across buses. The base class requires a kind; what the effect does comes from Process
    // alone.
    MarkEffect(std::string name, std::vector<std::string>& log, float add = 0.0f)
        : AudioEffect(AudioEffectKind_Gain), m_name(std::move(name)), m_log(log), m_add(add) {}
    void Process(float* samples, int32_t channels, int32_t frames) override {
        // One entry for each block, not for each sample, so the log length counts runs.
        m_log.push_back(m_name);
        for (int32_t i = 0; i < channels * frames; ++i) samples[i] += m_add;
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    float m_add;
};

class FakeEmitter final : public AudioBusEmitter {
public:
    MixBus* BusLink() const override { return bus; }
    void BindBus(MixBus* b) override {
        bus = b;
        // Counts calls, including those that bind the same bus again, so a test can tell a skipped
        // move from a repeated one.
        ++binds;
    }
    MixBus* bus = nullptr;
    int binds = 0;
};

// Stands in for the engine's emitter table. The vectors emitters and inUse run in parallel: an
// emitter's index is its place in both, and one marked as not in use is reported as null although
// the object still exists.
class FakeHost final : public AudioBusHost {
public:
    DeviceFormat CurrentDeviceFormat() const override { return format; }
    int32_t EmitterTableSize() const override { return static_cast<int32_t>(emitters.size()); }
    AudioBusEmitter* EmitterInUse(int32_t i) const override { return inUse[i] ? emitters[i] : nullptr; }

    // The new emitter enters the table before it is moved to the main bus. It starts with no bus,
    // so its count of binds is 1 when this returns.
    FakeEmitter* Add(AudioBusManager& buses) {
        emitters.push_back(new FakeEmitter);
        inUse.push_back(true);
        buses.MoveEmitterToMain(emitters.back());
        return emitters.back();
    }
    ~FakeHost() {
        // The host owns its emitters; the pointers handed out by Add are borrowed.
        for (FakeEmitter* e : emitters) delete e;
    }

    DeviceFormat format{48000, 2};
    std::vector<FakeEmitter*> emitters;
    std::vector<bool> inUse;
};

// Fills a bus's input with value, as the mixer adds its sources.
void Feed(MixBus& bus, float value) {
    // Adds instead of assigning, so several feeds would stack. Call it after Prepare, which gives
    // the input its size for the block.
    for (int64_t i = 0; i < bus.Input().SampleCount(); ++i) bus.Input().Data()[i] += value;
}

class AudioBusTest : public testing::Test {
protected:
    std::vector<float> Mix(int32_t frames = 4) {
        std::vector<float> out(2 * frames, 0.0f);
        // The bus lock is held for the whole mix and let go on return.
        CMutexLock hold(buses.Lock());
        buses.MixBuses(out.data(), 2, frames);
        return out;
    }
    // Comes before Feed and Mix in a block, with the same frame count as the Mix that follows.
    void Prepare(int32_t frames = 4) { buses.PrepareBuffers(2, 2, frames); }

    // Declared ahead of the manager, which keeps its address: members are destroyed in reverse
    // order, so the host outlives the manager.
    FakeHost host;
    AudioBusManager buses{&host};
    std::vector<std::string> log;
};

}  // namespace

TEST_F(AudioBusTest, ChainsRunInSlotOrderAndBusesSumIntoTheMain) {
    EXPECT_EQ(buses.Main().Id(), 0u);
    MixBus* a = buses.FindBus(Audio_BusCreateEngine(buses));
    MixBus* b = buses.FindBus(Audio_BusCreateEngine(buses));
    MixBus* idle = buses.FindBus(Audio_BusCreateEngine(buses));
    ASSERT_TRUE(a && b && idle);
    EXPECT_EQ(a->Id(), 1u);
    // A bus needs an emitter for its chain to run, so a and b get one each and idle is left
    // without.
    buses.MoveEmitter(host.Add(buses), a);
    buses.MoveEmitter(host.Add(buses), b);
    // Slot 5 is filled before slot 2, so the expected order a2, a5 can only come from the slot
    // numbers.
    a->SetSlot(5, std::make_shared<MarkEffect>("a5", log, 1.0f));
    a->SetSlot(2, std::make_shared<MarkEffect>("a2", log));
    b->SetSlot(0, std::make_shared<MarkEffect>("b0", log, 10.0f));
    idle->SetSlot(0, std::make_shared<MarkEffect>("idle", log, 1000.0f));
    // The main bus has no emitter left at this point, yet its chain is expected to run: the rule
    // for idle buses does not apply to it.
    buses.Main().SetSlot(7, std::make_shared<MarkEffect>("main7", log, 100.0f));
    // Parameter 1 is the gain, applied after the chain: (1 + 1) * 0.5 = 1, where gain first would
    // give 1 * 0.5 + 1 = 1.5. The whole sum is 1 + 12 + 4 + 3 + 100 = 120.
    Audio_BusSetParam(buses, a->Id(), 1, 0.5);

    Prepare();
    Feed(*a, 1.0f);
    Feed(*b, 2.0f);
    Feed(*idle, 4.0f);
    Feed(buses.Main(), 3.0f);
    const std::vector<float> out = Mix();
    // A bus with no emitter passes its input on without running its chain.
    EXPECT_EQ(log, (std::vector<std::string>{"a2", "a5", "b0", "main7"}));
    for (float v : out) EXPECT_FLOAT_EQ(v, (1.0f + 1.0f) * 0.5f + (2.0f + 10.0f) + 4.0f + 3.0f + 100.0f);
}

TEST_F(AudioBusTest, BypassPassesABusOnUnprocessed) {
    MixBus* a = buses.FindBus(Audio_BusCreateEngine(buses));
    buses.MoveEmitter(host.Add(buses), a);
    a->SetSlot(0, std::make_shared<MarkEffect>("a", log, 1.0f));
    buses.Main().SetSlot(0, std::make_shared<MarkEffect>("main", log, 10.0f));

    // Parameter 0 is the bypass switch. NaN counts as on and reads back as 1.
    Audio_BusSetParam(buses, a->Id(), 0, std::numeric_limits<double>::quiet_NaN());
    double v = -1;
    EXPECT_EQ(Audio_BusGetParam(buses, a->Id(), 0, &v), 0);
    EXPECT_EQ(v, 1.0);
    Prepare();
    Feed(*a, 1.0f);
    // The effect on a is skipped and the one on the main bus runs: 1 + 10 = 11.
    for (float s : Mix()) EXPECT_FLOAT_EQ(s, 11.0f);

    Audio_BusSetParam(buses, 0, 0, 1);
    Prepare();
    Feed(*a, 1.0f);
    for (float s : Mix()) EXPECT_FLOAT_EQ(s, 1.0f);
    // The single entry comes from the first mix; in the second both buses were bypassed.
    EXPECT_EQ(log, (std::vector<std::string>{"main"}));

    // A fresh bus with empty slots and gain 1 passes its input unchanged.
    Audio_BusSetParam(buses, 0, 0, 0);
    buses.Main().SetSlot(0, nullptr);
    Audio_BusSetParam(buses, a->Id(), 0, 0);
    a->SetSlot(0, nullptr);
    Prepare();
    Feed(*a, 0.3f);
    // Compared exactly, without a tolerance, since an empty path at gain 1 must not alter a
    // sample.
    for (float s : Mix()) EXPECT_EQ(s, 0.3f);
}

TEST_F(AudioBusTest, ParametersOfAbsentBusesAndTheGainStage) {
    double v = 7;
    EXPECT_EQ(Audio_BusGetParam(buses, 99, 0, &v), 1);
    // A failed read returns 1 and leaves the caller's variable as it was.
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Audio_BusGetParam(buses, 0, 1, &v), 0);
    EXPECT_EQ(v, 1.0);
    // A negative gain is raised to 0.
    Audio_BusSetParam(buses, 0, 1, -3);
    Audio_BusGetParam(buses, 0, 1, &v);
    EXPECT_EQ(v, 0.0);
    Audio_BusSetParam(buses, 0, 1, std::numeric_limits<double>::quiet_NaN());
    Audio_BusGetParam(buses, 0, 1, &v);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(Audio_BusGetParam(buses, 0, 5, &v), 0);  // other indices leave out alone
    Audio_BusSetParam(buses, 99, 0, 1);                // nothing happens
}

TEST_F(AudioBusTest, SlotsTakeRegisteredEffectsOnly) {
    const uint32_t bus = Audio_BusCreateEngine(buses);
    const uint32_t lpf = Audio_EffectCreate(buses, AudioEffectKind_LPF2, std::vector<double>{0, 30000, 1});
    // An unknown kind yields the no-effect id and leaves nothing in the registry, so the count
    // below stays at 1.
    EXPECT_EQ(Audio_EffectCreate(buses, 12, {}), AudioBusManager::kNoEffect);
    EXPECT_EQ(buses.RegisteredEffects(), 1u);

    // An unknown effect id is reported with 1, while a missing bus, two lines on, still returns 0.
    EXPECT_EQ(Audio_BusSetEffect(buses, bus, 3, lpf + 1000), 1);
    EXPECT_EQ(Audio_BusSetEffect(buses, bus, 3, lpf), 0);
    EXPECT_EQ(Audio_BusSetEffect(buses, 77, 3, lpf), 0);  // an absent bus changes nothing
    // Clearing gives -1 for an empty slot, for a slot past the last one (7) and for a missing bus
    // alike.
    EXPECT_EQ(Audio_BusClearEffect(buses, bus, 4), -1);
    EXPECT_EQ(Audio_BusClearEffect(buses, bus, 8), -1);
    EXPECT_EQ(Audio_BusClearEffect(buses, 77, 3), -1);
    // The bus's slot keeps the effect after the registry lets it go.
    std::weak_ptr<AudioEffect> watch = buses.FindEffect(lpf);
    Audio_EffectDestroy(buses, lpf);
    EXPECT_FALSE(buses.FindEffect(lpf));
    EXPECT_FALSE(watch.expired());
    // A successful clear returns the id of the effect it took out. The slot was the last owner, so
    // the effect is destroyed with it.
    EXPECT_EQ(Audio_BusClearEffect(buses, bus, 3), static_cast<int64_t>(lpf));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(Audio_BusClearEffect(buses, bus, 3), -1);
}

TEST_F(AudioBusTest, EffectsFollowTheDeviceAndTheirParameters) {
    const uint32_t lpf = Audio_EffectCreate(buses, AudioEffectKind_LPF2, std::vector<double>{0, 30000, 1});
    auto filter = std::static_pointer_cast<BiquadFilterEffect>(buses.FindEffect(lpf));
    // The list given at creation fills the parameters by index, and the frequency at index 1 is
    // cut from 30000 to 20000.
    EXPECT_EQ(filter->Frequency(), 20000);
    Audio_EffectSetParam(buses, lpf, 1, 12000);
    Audio_EffectSetParam(buses, lpf + 1, 1, 1);  // an id that is not registered is ignored
    // At 16000 samples a second the highest frequency that can be represented is 8000, so the
    // 12000 set above is lowered to that.
    buses.OnDeviceChange({16000, 2});
    EXPECT_EQ(filter->Frequency(), 8000);

    // EQ bands come from the registry; an absent id empties the band.
    const uint32_t eq = Audio_EffectCreate(buses, AudioEffectKind_EQ, {});
    auto eqEffect = std::static_pointer_cast<EQEffect>(buses.FindEffect(eq));
    Audio_EQSetBand(buses, eq, 1, lpf);
    // The band shares the registered effect itself and not a copy, so the pointers are equal.
    EXPECT_EQ(eqEffect->Band(1), filter);
    Audio_EQSetBand(buses, lpf, 1, lpf);  // not an EQ: nothing
    Audio_EQSetBand(buses, eq, 1, 123456);
    EXPECT_FALSE(eqEffect->Band(1));
}

TEST_F(AudioBusTest, DestroyingABusMovesItsEmittersToTheMain) {
    FakeEmitter* stay = host.Add(buses);
    const uint32_t id = Audio_BusCreateEngine(buses);
    MixBus* bus = buses.FindBus(id);
    FakeEmitter* e1 = host.Add(buses);
    FakeEmitter* e2 = host.Add(buses);
    buses.MoveEmitter(e1, bus);
    buses.MoveEmitter(e2, bus);
    buses.MoveEmitter(e2, bus);  // already there: nothing
    // One bind from Add and one from the first move; the second move to the same bus adds none.
    EXPECT_EQ(e2->binds, 2);
    EXPECT_EQ(Audio_BusGetEmitterCount(buses, id), 2);
    EXPECT_EQ(Audio_BusGetEmitterCount(buses, 0), 1);
    int32_t listed[4] = {-1, -1, -1, -1};
    EXPECT_EQ(Audio_BusGetEmitters(buses, id, listed), 2);
    // Emitters are listed by table index: stay is 0 and remains on the main bus, so this bus lists
    // 1 and 2.
    EXPECT_EQ(listed[0], 1);
    EXPECT_EQ(listed[1], 2);
    // The destination's size bounds what is written.
    EXPECT_EQ(Audio_BusGetEmitters(buses, id, std::span<int32_t>(listed, 1)), 1);

    // The main bus cannot be destroyed; the request leaves it in place.
    Audio_BusDestroy(buses, 0);
    EXPECT_EQ(buses.FindBus(0), &buses.Main());
    Audio_BusDestroy(buses, id);
    EXPECT_FALSE(buses.FindBus(id));
    EXPECT_EQ(e1->bus, &buses.Main());
    EXPECT_EQ(e2->bus, &buses.Main());
    // An emitter that was already on the main bus is not bound again.
    EXPECT_EQ(stay->binds, 1);
    EXPECT_EQ(Audio_BusGetEmitterCount(buses, 0), 3);
    EXPECT_EQ(Audio_BusGetEmitters(buses, 0, listed), 3);
    EXPECT_EQ((std::vector<int32_t>(listed, listed + 3)), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(AudioBusTest, ClearingEmittersMovesOnlyThoseInUse) {
    const uint32_t id = Audio_BusCreateEngine(buses);
    MixBus* bus = buses.FindBus(id);
    FakeEmitter* used = host.Add(buses);
    FakeEmitter* freed = host.Add(buses);
    buses.MoveEmitter(used, bus);
    buses.MoveEmitter(freed, bus);
    // Entry 1 is the emitter called freed. The host now reports null for it, so the clearing
    // passes over it and it keeps its link.
    host.inUse[1] = false;
    Audio_BusClearEmitters(buses, id);
    EXPECT_EQ(used->bus, &buses.Main());
    EXPECT_EQ(freed->bus, bus);
    // The bus still counts the emitter that was passed over.
    EXPECT_EQ(Audio_BusGetEmitterCount(buses, id), 1);
}

TEST_F(AudioBusTest, BuffersKeepTheirStorageAndTheirShape) {
    AudioBuffer b;
    b.Resize(0, 0);
    // Even an empty shape keeps one sample.
    EXPECT_EQ(b.SampleCount(), 1);
    b.Resize(2, 512);
    const float* storage = b.Data();
    b.SetSample(1, 511, 0.5f);
    b.SetSample(2, 0, 9.0f);   // outside: nothing
    b.SetSample(0, 512, 9.0f);
    EXPECT_EQ(b.GetSample(1, 511), 0.5f);
    EXPECT_EQ(b.GetSample(-1, 0), 0.0f);
    b.Resize(1, 100);
    // Shrinking from 1024 samples to 100 keeps the same memory, so pointers taken earlier still
    // hold.
    EXPECT_EQ(b.Data(), storage);
    EXPECT_EQ(b.GetSample(0, 99), 0.0f);
    b.Resize(2, 512);
    EXPECT_EQ(b.Data(), storage);
    // This place held 0.5 before the shrink. Growing back within the old storage gives zeros, not
    // the old samples.
    EXPECT_EQ(b.GetSample(1, 511), 0.0f);

    // Blocks of the usual shape reuse the bus buffers.
    Prepare(256);
    const float* main = buses.Main().Input().Data();
    Prepare(128);
    Prepare(256);
    EXPECT_EQ(buses.Main().Input().Data(), main);
    // The scratch buffer follows the block size as well.
    EXPECT_EQ(buses.Scratch().Frames(), 256);
}
