// The AudioBus and effect structs as game code's member accesses reach them: parameters clamped,
// floored and rounded, the EQ's bands, the bus's effect slots with their refusals, one engine
// effect per placement, what the collector's freeing leaves behind, and a gain effect on the
// main bus heard sample for sample on the null device in manual mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../Code/GCFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Effects/EQEffect.h"
#include "Files/Sound/Effects/FilterEffects.h"
#include "Files/Sound/Effects/GainEffect.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Structs/AudioBusStruct.h"
#include "Files/Sound/Structs/AudioEffectStruct.h"
#include "Files/Sound/Structs/AudioStructs_Engine.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "support/RaisedError.h"
#include "ManualEngine.h"
#include "XQALFixture.h"

namespace {

// The value is made undefined first, so that RValue_SetReal writes over a value of a known kind.
RValue Real(double v) {
    RValue r;
    RValue_SetUndefined(&r);
    RValue_SetReal(&r, v);
    return r;
}
RValue Undefined() {
    RValue r;
    RValue_SetUndefined(&r);
    return r;
}
// Fills in the fields by hand and takes no hold on the object. Whatever must survive a collection
// has to be reachable some other way, as Effect and Bus arrange through the global object.
RValue Object(CManagedObject* o) {
    RValue r;
    r.obj = o;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}

// A member read as game code reads it: through the accessor on the class's prototype.
RValue Get(CManagedObject* object, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    // Two steps, as for game code: the name lookup gives the accessor and not the value, then the
    // accessor is called for this object and index. With ARRAY_INDEX_NONE the whole member is
    // read, otherwise one element.
    RValue member;
    RValue_SetUnset(&member);
    JS_GetProperty(object, &member, name);
    EXPECT_TRUE(RValue_IsPropertyAccessor(&member)) << name;
    RValue out = Undefined();
    Property_GetValue(&out, &member, object, index);
    return out;
}
// Takes the double without looking at the kind. A member that reads as an int32, such as an
// effect's type, has to go through Get and v32 instead.
double GetReal(CManagedObject* object, const char* name) { return Get(object, name).val; }

void Set(CManagedObject* object, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE) {
    RValue member;
    RValue_SetUnset(&member);
    JS_GetProperty(object, &member, name);
    RValue accessor = member;  // the setter is called through a copy; the member stays
    Property_Assign(&accessor, &value, object, index);
}

// Runs a real engine on the null device next to a collected heap. The engine uses the tables,
// clock, sink and device held here, so TearDown stops it before these members go away.
class AudioStructsTest : public GCFixture {
protected:
    // The order matters: the global object must exist before Effect and Bus can link to it, and
    // the engine must run before a bus is made, since AudioBus_Create returns null without one.
    void SetUp() override {
        GCFixture::SetUp();
        MakeGlobalObject();
        AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
        // Four bytes a sample make the device deliver floats, which the mix test reads from
        // sink.f32. It has to be set before Audio_Start opens the device.
        device.nullBytesPerSample = 4;
        options.sounds = &sounds;
        Audio_Start(options);
        main = AudioBus_CreateMain();
    }
    // The engine stops first, then the structs are told, and the main bus pointer is cleared
    // before the heap goes. The last test has already made the first two calls by the time this
    // runs, so both must bear being repeated.
    void TearDown() override {
        Audio_Stop();
        AudioBus_EngineStopped();
        Audio_MainBus = nullptr;
        GCFixture::TearDown();
    }
    // Dereferences the running engine, so it must not be called once a test has stopped it.
    AudioBusManager& Buses() { return *Audio_Engine()->Buses(); }
    // An effect as audio_effect_create makes it, kept alive by the global object.
    AudioEffectStruct* Effect(int32_t kind, CManagedObject* init = nullptr) {
        AudioEffectStruct* e = AudioEffectStruct_Create(kind, init);
        // The counter gives each struct its own property name, such as effect1 and then bus2. A
        // name used twice would replace the earlier link and leave that struct to the collector.
        Link(GlobalObject, ("effect" + std::to_string(++m_kept)).c_str(), e);
        return e;
    }
    AudioBus* Bus() {
        AudioBus* b = AudioBus_Create();
        Link(GlobalObject, ("bus" + std::to_string(++m_kept)).c_str(), b);
        return b;
    }
    // Clears the sink first, so afterwards f32 holds exactly one block and two renders can be
    // compared index by index.
    void Render() {
        sink.f32.clear();
        static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(1);
    }

    // Only id 1 exists. Its buffer and name are filled in by the test that plays it.
    struct Sounds final : public AudioSoundTables {
        EngineSound* Find(int32_t id) override { return id == 1 ? &sound : nullptr; }
        EngineSound sound;
    } sounds;
    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    // Not owned by the fixture: the object container keeps this struct alive, as the collector
    // test checks.
    AudioBus* main = nullptr;
    int m_kept = 0;
};

TEST_F(AudioStructsTest, EffectMembersAreTheKindsParametersClampedFlooredAndRounded) {
    // Time 7 lies above the delay's maximum and comes back as 5, mix is taken as given, and
    // feedback is left out so that its default 0.5 shows.
    CManagedObject* init = New();
    Struct_SetReal(init, "time", 7);
    Struct_SetReal(init, "mix", 0.5);
    AudioEffectStruct* delay = Effect(AudioEffectKind_Delay, init);
    EXPECT_STREQ(delay->ClassName(), "DelayEffect");
    EXPECT_EQ(GetReal(delay, "time"), 5.0) << "clamped to its maximum";
    EXPECT_EQ(GetReal(delay, "feedback"), 0.5) << "the default";
    EXPECT_EQ(GetReal(delay, "mix"), 0.5);

    AudioEffectStruct* crusher = Effect(AudioEffectKind_Bitcrusher);
    // Each row is one write and what it reads back as. 3.7 is floored to 3 and 0 is raised to the
    // minimum 1. 0.8 returns as the nearest single precision number. NaN ends at the minimum, 0
    // for gain and 2 for resolution, and 1e300 is held to 16 without overflowing on the way to a
    // whole number.
    struct Case {
        const char* member;
        double written;
        double read;
    } cases[] = {
        {"factor", 3.7, 3},
        {"factor", 0, 1},
        {"mix", 0.8, 0.800000011920929},
        {"gain", std::numeric_limits<double>::quiet_NaN(), 0},
        {"resolution", std::numeric_limits<double>::quiet_NaN(), 2},
        {"resolution", 1e300, 16},
        {"gain", -1, 0},
    };
    for (const Case& c : cases) {
        Set(crusher, c.member, Real(c.written));
        const RValue read = Get(crusher, c.member);
        // Floored parameters such as factor and resolution still read as reals; only their values
        // are whole.
        EXPECT_EQ(read.kind, static_cast<uint32_t>(VALUE_REAL)) << c.member;
        EXPECT_EQ(read.val, c.read) << c.member << " = " << c.written;
    }
    RValue text;
    RValue_SetUndefined(&text);
    RValue_SetString(&text, "2");
    Set(crusher, "gain", text);
    EXPECT_EQ(GetReal(crusher, "gain"), 2.0) << "text goes through the number conversion";
    RValue_Free(&text);

    // Bypass is rounded to a truth value: 0.6 becomes true, and on a bus 0.4 becomes false. It
    // reads back as a bool and not as the number written.
    Set(crusher, "bypass", Real(0.6));
    EXPECT_EQ(Get(crusher, "bypass").kind, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(Get(crusher, "bypass").val, 1.0);

    AudioEffectStruct* reverb = Effect(AudioEffectKind_Reverb1);
    const RValue type = Get(reverb, "type");
    EXPECT_EQ(type.kind, static_cast<uint32_t>(VALUE_INT32));
    EXPECT_EQ(type.v32, 5);

    // The device runs at 48000 Hz: a filter's frequency stays below 24000 and its own maximum.
    AudioEffectStruct* lowpass = Effect(AudioEffectKind_LPF2);
    // Two limits apply and the lower wins: half the device rate allows 24000, but the filter's own
    // maximum is 20000, so 30000 reads as 20000.
    Set(lowpass, "cutoff", Real(30000));
    EXPECT_EQ(GetReal(lowpass, "cutoff"), 20000.0);
    Set(lowpass, "cutoff", Real(1234.5));
    EXPECT_EQ(GetReal(lowpass, "cutoff"), 1234.5) << "a frequency is not floored";
    // Made directly and not through Effect, which would go on to link the null result. Kinds just
    // past either end of the range give null and raise nothing.
    EXPECT_EQ(AudioEffectStruct_Create(12, nullptr), nullptr);
    EXPECT_EQ(AudioEffectStruct_Create(-1, nullptr), nullptr);
}

TEST_F(AudioStructsTest, AnEqHasEightBandsWhoseDefaultsDependOnTheInitStruct) {
    AudioEffectStruct* eq = Effect(AudioEffectKind_EQ);
    const char* names[] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
    // These arrays run parallel to names, so index 3 is eq2 in each of them: kind 7 at 1000 Hz
    // with gain 1.
    const int32_t kinds[] = {3, 9, 7, 7, 7, 7, 8, 4};
    const double freqs[] = {10, 200, 500, 1000, 2000, 3000, 5000, 20000};
    // Gains are linear factors worked out from decibels: 12 dB is about 3.98, -24 dB about 0.063
    // and 18 dB about 7.94. The zeros are no gains; they mark the two cut bands, whose gain the
    // loop leaves unchecked.
    const double gains[] = {0, std::pow(10.0, 12 / 20.0), std::pow(10.0, -24 / 20.0), 1, 1, 1, std::pow(10.0, 18 / 20.0), 0};
    for (int b = 0; b < 8; ++b) {
        const RValue band = Get(eq, names[b]);
        ASSERT_EQ(band.kind, static_cast<uint32_t>(VALUE_OBJECT)) << names[b];
        auto* s = static_cast<AudioEffectStruct*>(band.obj);
        EXPECT_EQ(s->Kind(), kinds[b]) << names[b];
        // Param(1) is a band's frequency and Param(3) its gain.
        EXPECT_EQ(s->Param(1), freqs[b]) << names[b];
        if (gains[b] > 0) {
            EXPECT_DOUBLE_EQ(s->Param(3), gains[b]) << names[b];
        }
    }
    // An init struct without any band in it is not the same as no init struct: the six bands that
    // have a gain then start flat at 1. The loop runs from 1 to 6 to leave out locut and hicut.
    CManagedObject* empty = New();
    AudioEffectStruct* flat = Effect(AudioEffectKind_EQ, empty);
    for (int b = 1; b < 7; ++b) EXPECT_EQ(static_cast<AudioEffectStruct*>(Get(flat, names[b]).obj)->Param(3), 1.0) << names[b];

    CManagedObject* init = New();
    CManagedObject* peak = New();
    Struct_SetReal(peak, "freq", 700);
    // Only eq2 gets a struct of its own, and that struct names only freq. The band takes 700 from
    // it and fills in the missing gain with yet another default, neither the 1 of an empty init
    // struct nor a decibel value.
    Struct_SetObject(init, "eq2", peak, 0);
    AudioEffectStruct* shaped = Effect(AudioEffectKind_EQ, init);
    const auto* eq2 = static_cast<AudioEffectStruct*>(Get(shaped, "eq2").obj);
    EXPECT_EQ(eq2->Param(1), 700.0);
    // 0.01f widened to double is slightly less than 0.01, so comparing with the double literal
    // would fail.
    EXPECT_EQ(eq2->Param(3), static_cast<double>(0.01f)) << "a band with an init struct keeps its (single precision) defaults";
}

TEST_F(AudioStructsTest, BusMembersReadTheEngineAndAreClampedOnTheWay) {
    AudioBus* bus = Bus();
    EXPECT_STREQ(bus->ClassName(), "AudioBus");
    EXPECT_EQ(GetReal(bus, "gain"), 1.0);
    RValue text;
    RValue_SetUndefined(&text);
    RValue_SetString(&text, "2");
    Set(bus, "gain", text);
    RValue_Free(&text);
    EXPECT_EQ(GetReal(bus, "gain"), 2.0);
    Set(bus, "gain", Real(-1));
    EXPECT_EQ(GetReal(bus, "gain"), 0.0);
    Set(bus, "gain", Real(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(GetReal(bus, "gain"), 0.0) << "never NaN";
    Set(bus, "bypass", Real(0.6));
    EXPECT_EQ(Get(bus, "bypass").val, 1.0);
    // Asks the engine's bus, found by the struct's handle, to show that the write reached it and
    // did not stay in the struct.
    EXPECT_TRUE(Buses().FindBus(static_cast<uint32_t>(bus->Handle()))->Bypassed());
    Set(bus, "bypass", Real(0.4));
    EXPECT_EQ(Get(bus, "bypass").val, 0.0);
    EXPECT_EQ(AudioBus_Find(bus->Handle()), bus);
    // Handle 0 belongs to the main bus.
    EXPECT_EQ(AudioBus_Find(0), main);
    EXPECT_EQ(AudioBus_GetMain(), main);
    EXPECT_EQ(Audio_MainBus, main);
}

TEST_F(AudioStructsTest, TheEffectsMemberTakesEffectStructsOrUndefinedByIndexOnly) {
    AudioBus* bus = Bus();
    AudioEffectStruct* gain = Effect(AudioEffectKind_Gain);
    // Each row has one thing wrong. The first two pass a valid effect, so only the index can be
    // refused; the last two use valid indices, and the bus shows that being a struct is not
    // enough.
    struct Refusal {
        const char* what;
        RValue value;
        int32_t index;
        const char* message;
    } refusals[] = {
        {"element 8", Object(gain), 8, "Invalid index 8 for array of size 8."},
        {"the whole member", Object(gain), ARRAY_INDEX_NONE, "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
        {"a number", Real(5), 0, "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {"another struct", Object(bus), 1, "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
    };
    for (Refusal& r : refusals) {
        const std::string raised = mbtest::Raised([&] { Set(bus, "effects", r.value, r.index); });
        EXPECT_NE(raised.find(r.message), std::string::npos) << r.what << ": " << raised;
    }
    // Reading one past the end raises the same error as writing there.
    EXPECT_NE(mbtest::Raised([&] { Get(bus, "effects", 8); }).find("Invalid index 8 for array of size 8."), std::string::npos);
    // Negative indices are neither an error nor the whole member: a write is ignored and a read
    // gives undefined. ARRAY_INDEX_NONE must therefore differ from -1, since writing with it
    // raises.
    Set(bus, "effects", Object(gain), -1);
    EXPECT_EQ(Buses().RegisteredEffects(), 0u) << "a negative index changes nothing";

    Set(bus, "effects", Object(gain), 2);
    EXPECT_EQ(Get(bus, "effects", 2).obj, gain);
    EXPECT_EQ(Get(bus, "effects", -3).kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    // Read without an index, the member is an array of all eight slots, with undefined in the
    // empty ones.
    const RValue whole = Get(bus, "effects");
    ASSERT_EQ(whole.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(whole.arr->length, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(whole.arr->items[i].kind, static_cast<uint32_t>(i == 2 ? VALUE_OBJECT : VALUE_UNDEFINED)) << i;
    EXPECT_EQ(Buses().RegisteredEffects(), 1u);
    Set(bus, "effects", Undefined(), 2);
    EXPECT_EQ(Get(bus, "effects", 2).kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Buses().RegisteredEffects(), 0u) << "emptying a slot destroys its engine effect";
    // The struct outlives its placement. It only forgets the engine effect's id and can be put in
    // a slot again.
    EXPECT_TRUE(gain->EngineIds().empty());
}

TEST_F(AudioStructsTest, EachPlacementIsAnEngineEffectOfItsOwnThatFollowsTheStruct) {
    AudioBus* a = Bus();
    AudioBus* b = Bus();
    AudioEffectStruct* gain = Effect(AudioEffectKind_Gain);
    // One struct goes into three slots on two buses. Each SetEffect makes a separate engine effect
    // and adds its id to the struct's list.
    a->SetEffect(0, gain);
    b->SetEffect(0, gain);
    b->SetEffect(5, gain);
    ASSERT_EQ(gain->EngineIds().size(), 3u);
    // One write to the struct has to reach every placement. 0.25 is exact in binary, so the loop
    // can compare for equality.
    Set(gain, "gain", Real(0.25));
    for (uint32_t id : gain->EngineIds()) {
        EXPECT_EQ(static_cast<GainEffect&>(*Buses().FindEffect(id)).Gain(), 0.25) << id;
    }
    b->SetEffect(0, nullptr);
    EXPECT_EQ(gain->EngineIds().size(), 2u);
    // Removal takes out only the id of the emptied slot. The first id left is still the placement
    // on bus a, which was made first.
    EXPECT_EQ(Buses().FindBus(static_cast<uint32_t>(a->Handle()))->GetSlot(0)->Id(), gain->EngineIds()[0]);

    // The EQ's own effect and one per band; the slot's emptying takes all nine.
    AudioEffectStruct* eq = Effect(AudioEffectKind_EQ);
    // Counted after the EQ struct is made but before it is placed, so the difference is what the
    // placement alone registers: one for the EQ and eight for its bands.
    const size_t before = Buses().RegisteredEffects();
    a->SetEffect(1, eq);
    EXPECT_EQ(Buses().RegisteredEffects(), before + 9);
    auto* eq2 = static_cast<AudioEffectStruct*>(Get(eq, "eq2").obj);
    ASSERT_EQ(eq2->EngineIds().size(), 1u);
    Set(eq2, "gain", Real(0.5));
    // The engine EQ's third band is eq2's placement, and it heard the change.
    const uint32_t eqId = eq->EngineIds()[0];
    auto& engineEq = static_cast<EQEffect&>(*Buses().FindEffect(eqId));
    ASSERT_NE(engineEq.Band(3), nullptr);
    // Bands are counted from 0 in the order of the names, so eq2 is index 3. Equal ids prove that
    // the EQ holds the very effect that eq2's struct writes to, not a copy of it.
    EXPECT_EQ(engineEq.Band(3)->Id(), eq2->EngineIds()[0]);
    EXPECT_EQ(static_cast<BiquadFilterEffect&>(*engineEq.Band(3)).Gain(), 0.5);
    // Filling an occupied slot first empties it: nine effects go and one gain effect comes, which
    // leaves one more than before.
    a->SetEffect(1, gain);
    EXPECT_EQ(Buses().RegisteredEffects(), before + 1);
    EXPECT_TRUE(eq2->EngineIds().empty());
}

TEST_F(AudioStructsTest, StructsTheCollectorFreesTakeTheirEngineBusesAndEffectsWithThem) {
    AudioBus* kept = Bus();
    AudioEffectStruct* inSlot = AudioEffectStruct_Create(AudioEffectKind_Gain, nullptr);  // held by the bus only
    kept->SetEffect(3, inSlot);
    // Neither this bus nor the effect in its slot is reachable from the global object, so the
    // collector may free both. The kept bus is linked, and its effect hangs on the slot alone.
    AudioBus* loose = AudioBus_Create();
    // Copied out now because the struct must not be touched after the collection, while the handle
    // is still needed to look for the engine's bus.
    const int32_t looseHandle = loose->Handle();
    AudioEffectStruct* lost = AudioEffectStruct_Create(AudioEffectKind_Delay, nullptr);
    loose->SetEffect(0, lost);
    // Two and not three, since the main bus is not among the created ones.
    ASSERT_EQ(Buses().CreatedBuses().size(), 2u);
    ASSERT_EQ(Buses().RegisteredEffects(), 2u);

    GC_Collect(0);
    GC_Collect(2);
    // Engine work left waiting by a struct freed off the main thread is done here, so the counts
    // below hold whichever thread did the freeing.
    AudioStructs_Frame();
    EXPECT_TRUE(Alive(inSlot)) << "a bus keeps the structs of its slots";
    EXPECT_EQ(Buses().CreatedBuses().size(), 1u);
    EXPECT_EQ(Buses().FindBus(static_cast<uint32_t>(looseHandle)), nullptr);
    EXPECT_EQ(AudioBus_Find(looseHandle), nullptr);
    EXPECT_EQ(Buses().RegisteredEffects(), 1u);
    EXPECT_TRUE(Alive(main)) << "the object container keeps the main bus";
}

// The collector's freeing thread may destroy a struct: its engine work waits for the main thread.
TEST_F(AudioStructsTest, EngineWorkOfStructsFreedOffTheMainThreadWaitsForTheMainThread) {
    AudioBus* bus = Bus();
    AudioEffectStruct* gain = Effect(AudioEffectKind_Gain);
    bus->SetEffect(0, gain);
    const uint32_t effectId = gain->EngineIds()[0];
    const int32_t handle = bus->Handle();
    // No struct is freed here. The thread makes the calls that a freed struct leads to, with ids
    // read beforehand on the main thread.
    std::thread freeing([&] {
        AudioStructs_DestroyEffect(effectId);
        AudioStructs_DestroyBus(handle, AudioStructs_Generation());
    });
    // Joined before the checks, so both requests are already in. That the effect and bus still
    // exist is then due to the waiting, not to a thread that has not started yet.
    freeing.join();
    EXPECT_NE(Buses().FindEffect(effectId), nullptr) << "not from the other thread";
    EXPECT_NE(Buses().FindBus(static_cast<uint32_t>(handle)), nullptr);
    AudioStructs_Frame();
    EXPECT_EQ(Buses().FindEffect(effectId), nullptr);
    EXPECT_EQ(Buses().FindBus(static_cast<uint32_t>(handle)), nullptr);

    // Work for the buses of an engine that has stopped never reaches the next engine's buses.
    AudioBus* other = Bus();
    const uint32_t before = AudioStructs_Generation();
    // The handle belongs to a living bus, but the generation is one too low, as in a request left
    // over from an earlier engine. Handles alone could not tell the two apart, so only the
    // generation keeps this bus from being destroyed.
    std::thread late([&] { AudioStructs_DestroyBus(other->Handle(), before - 1); });
    late.join();
    AudioStructs_Frame();
    EXPECT_NE(Buses().FindBus(static_cast<uint32_t>(other->Handle())), nullptr);
}

TEST_F(AudioStructsTest, AGainEffectOnTheMainBusScalesTheMixSampleForSample) {
    // A constant level at the device's own rate: each block is the same once the starting ramp is
    // over, so blocks rendered at different times can be compared sample for sample.
    std::vector<int16_t> samples(48000, 12000);
    xqalGenBuffers(1, &sounds.sound.buffer);
    xqalBufferData(sounds.sound.buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * 2), 48000);
    sounds.sound.name = "tone";
    SoundPlayRequest request;
    request.soundId = 1;
    request.loop = true;
    ASSERT_GT(Audio_Engine()->Play(request), 0);
    Render();
    Render();  // past the first block's gain ramp
    const std::vector<float> dry = sink.f32;
    // 1600 frames of two channels make one block. The check below for a sample other than zero
    // keeps the later comparisons from passing on silence.
    ASSERT_EQ(dry.size(), 3200u);
    ASSERT_NE(dry[0], 0.0f);

    AudioEffectStruct* gain = Effect(AudioEffectKind_Gain);
    Set(gain, "gain", Real(0.25));
    Set(main, "effects", Object(gain), 0);
    Render();
    // Equality without a tolerance holds because the factors used here are powers of two, which
    // only change a float's exponent. A gain such as 0.3 could bring in rounding.
    for (size_t i = 0; i < dry.size(); ++i) ASSERT_EQ(sink.f32[i], dry[i] * 0.25f) << i;

    Set(gain, "gain", Real(0.5));  // reaches the placement already in the slot
    Render();
    for (size_t i = 0; i < dry.size(); ++i) ASSERT_EQ(sink.f32[i], dry[i] * 0.5f) << i;

    Set(gain, "bypass", Real(1));
    Render();
    EXPECT_EQ(sink.f32, dry);
    Set(gain, "bypass", Real(0));
    // The bus gain multiplies what the effect has already scaled: 0.5 times 2 brings back the dry
    // level.
    Set(main, "gain", Real(2));
    Render();
    for (size_t i = 0; i < dry.size(); ++i) ASSERT_EQ(sink.f32[i], dry[i] * 0.5f * 2.0f) << i;
    Set(main, "effects", Undefined(), 0);
    Set(main, "gain", Real(1));
    Render();
    EXPECT_EQ(sink.f32, dry);
}

TEST_F(AudioStructsTest, WithoutAnEngineStructsHoldTheirValuesAndReadTheDefaults) {
    AudioBus* bus = Bus();
    AudioEffectStruct* gain = Effect(AudioEffectKind_Gain);
    // The structs are made while the engine runs and must outlast it. From here on Buses() must
    // not be used.
    Audio_Stop();
    AudioBus_EngineStopped();
    EXPECT_EQ(AudioBus_Create(), nullptr);
    // Without an engine the member reads 0, although a new bus reads 1 while one is running.
    EXPECT_EQ(GetReal(bus, "gain"), 0.0);
    EXPECT_EQ(Get(bus, "bypass").val, 0.0);
    Set(bus, "gain", Real(3));
    // Read through Param because that is where the written value is kept while there is no engine
    // bus to take it.
    EXPECT_EQ(bus->Param(1), 3.0);
    bus->SetEffect(0, gain);
    EXPECT_EQ(bus->GetEffect(0), gain);
    // The slot takes the struct, but no engine effect is made for it.
    EXPECT_TRUE(gain->EngineIds().empty());
    AudioEffectStruct* lowpass = Effect(AudioEffectKind_LPF2);
    EXPECT_EQ(lowpass->Param(1), 10.0) << "without a device every frequency is the minimum";
    AudioEffectStruct* eq = Effect(AudioEffectKind_EQ);
    // The same call with an engine running gives this band a gain of about 3.98; without one the
    // gain is 1e-6.
    EXPECT_EQ(static_cast<AudioEffectStruct*>(Get(eq, "loshelf").obj)->Param(3), 1e-6);
}

}  // namespace
