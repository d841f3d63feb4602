// Filters and effects on room layers: the descriptions of each kind of filter or effect, the FX
// objects that join a description to the struct hosting it, the layer effects manager that gives
// the room layers their effects and steps them, and the filter pass a FilterHost draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Files/Base/Maths.h"
#include "Files/Code/Values/Code_Object.h"

class ChunkView;
class CRoom;
class FXObject;
struct CLayer;

enum EffectKind : int32_t { kEffectKind_None = 0, kEffectKind_Filter = 1, kEffectKind_Effect = 2 };
enum EffectParamType : int32_t {
    kEffectParam_None = 0,
    kEffectParam_Float = 1,
    kEffectParam_Int = 2,
    kEffectParam_Bool = 3,
    kEffectParam_Sampler = 4,
};

// Values of one parameter (defaults, min or max), held in the form of the parameter's type:
// floats for float, ints for int and bool (0 or 1), sprite names for a sampler.
struct EffectValueBlock {
    bool present = false;
    std::vector<float> floats;
    std::vector<int32_t> ints;
    std::vector<std::optional<std::string>> names;
};

struct EffectParameterInfo {
    std::optional<std::string> name, displayName;
    float period = 0.0f;  // time-modulation period; 0 leaves the value as it is
    EffectParamType type = kEffectParam_None;
    int32_t elements = 0;
    int32_t arraySize = 0;  // 0: a single value
    EffectValueBlock defaults, min, max;
    bool repeat = false, filter = false;  // samplers only

    // elements x (arraySize, or 1 when it is 0), never negative.
    int64_t Count() const;
};

struct EffectDescription {
    std::optional<std::string> name, displayName;
    std::string shaderName;  // the filter's shader, or the effect's constructor script
    EffectKind kind = kEffectKind_None;
    std::vector<EffectParameterInfo> params;
};
using EffectDescriptionRef = std::shared_ptr<const EffectDescription>;

// A description can declare no more values per parameter than this; more is refused as damage.
constexpr int64_t kEffectMaxValues = 1 << 16;

// Fills a new description from its JSON text. Text that does not parse leaves it empty (kind 0)
// and is reported: raised as the game's error with raiseErrors, logged otherwise.
void ParseEffectDescription(EffectDescription* description, const char* json, size_t length, bool raiseErrors);

// A time-modulated parameter value at t seconds: with a period P above 0, a ramp from 0 towards
// the sign of v that restarts |v| / P times a second; v itself otherwise.
double EffectParameter_Modulate(double v, float period, double t);

// The member's value slot, or null when the struct has no map, the name was never a member name,
// the struct has no such member or the member is unset. The slot may be written through.
RValue* Struct_FindMemberByName(CManagedObject* object, const char* name);

// Sets a member to an int32 value (registering the name when new).
void Struct_SetInt32(CManagedObject* object, const char* name, int32_t value);

namespace EffectsManager {

// ---- Descriptions ----
// Inserts or replaces the description stored under the name.
void AddDescription(const std::string& name, std::shared_ptr<EffectDescription> description);
// The description of that name: declared by the game file, by a global "<name>_info" holding
// JSON text, or made up from the name. Never null.
EffectDescriptionRef GetDescription(const char* name);
// Null when none is stored under the name.
EffectDescriptionRef FindDescription(const char* name);
void ClearDescriptions();
// The FEDS chunk reader; false (with the load error) when an offset or count lies outside the file.
bool LoadFEDS(const ChunkView& chunk);
void RegisterChunkReader();

// ---- FX objects ----
// An FX object for the named filter or effect, its host's parameters at their defaults; null when
// the description has no shader or constructor script.
FXObject* CreateFX(const char* name);

// ---- The layer effects manager ----
void Init();
void SetupRoomEffects();
void SetupLayerEffect(CRoom* room, CLayer* layer);
void Step();
void CallRoomEvent(const char* method);
void Shutdown();
// Back to the state before any game started (a new load: a game that ended on an error during
// its start never reached Shutdown). Rooms are not touched.
void Reset();
int32_t AcquireTempSurface(int32_t width, int32_t height);
void ReleaseTempSurface(int32_t surfaceId);
int32_t FrameCounter();
int32_t TempSurfaceCount();
// Hands the layer walk the calls that run a layer's effect methods; the start-up's part.
void InstallLayerHandler();
// What the walk calls: the method of that name of the layer's FX object's host, with the layer id.
void CallLayerMethod(const CLayer* layer, const char* method, int32_t subtype);

}  // namespace EffectsManager

// ---- The objects ----

// A filter or effect in use, as game code and the room layers hold it.
class FXObject : public CManagedObject {
public:
    FXObject(CManagedObject* host, EffectDescriptionRef description);
    ~FXObject() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    void ReleaseWeakRefs() override;

    // The host's member of a declared parameter (added when missing); null when undeclared.
    RValue* GetParameter(const char* name);
    // A copy of the value into the member of a declared parameter; false when undeclared.
    bool SetParameter(const char* name, const RValue* value);
    // A new "EffectParameterObject" struct holding copies of the parameters; null without any.
    CManagedObject* BuildParameterStruct();
    void InitParamsFromDefaults();
    // A parameter from a room's layer record: the values in the form of its type.
    void SetParamFromRoom(const char* name, EffectParamType type, const EffectValueBlock& values);

    CManagedObject* host = nullptr;
    EffectDescriptionRef description;
    int32_t id = 0;
    int32_t lastStepFrame = -1;
};

// The built-in host of a filter: its native methods apply the shader to a layer.
class FilterHost : public CManagedObject {
public:
    FilterHost(int32_t shaderIndex, EffectDescriptionRef description);
    ~FilterHost() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    void LookupParamHandles();
    void LayerBegin();
    void LayerEnd();

    enum { kTime, kPTime, kSurfaceDimensions, kSurfaceTexelSize, kCamOffset, kPreMultiplyAlpha, kHandleCount };
    int32_t shader = -1;  // index in the shader table
    EffectDescriptionRef description;
    int32_t tempSurface = -1;
    int64_t startTime = -1, elapsed = 0;
    int32_t handles[kHandleCount] = {-1, -1, -1, -1, -1, -1};
    std::vector<int32_t> valueHandles, dimensionHandles, texelHandles;
    Matrix44 savedWorld{}, savedView{}, savedProjection{};
};

// The FX object a value holds, or null.
FXObject* FXObject_From(const RValue* value);
