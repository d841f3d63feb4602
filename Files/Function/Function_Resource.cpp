/*
 * Maps asset names to indices and back across the separate tables of each asset kind, and offers
 * this to scripts. Asset_FindByName does the name search for both asset_get_index and
 * asset_get_type, while asset_get_ids collects indices through IdsOf. Results travel as reference
 * values that hold the kind in the tag, the high 32 bits, and the index in the low ones.
 */
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Effects.h"

#include "Files/Function/Function_Room.h"

#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {

// Objects whose names start with this are left out of asset_get_ids, though a search by name still
// finds them.
constexpr const char* kInternalObjectPrefix = "__XQInternalObject__";
// Changing this number changes the order of the object ids in asset_get_ids and which of two
// objects with the same name is found.
constexpr uint32_t kObjectBuckets = 512;

// A null on either side matches nothing, so an unnamed slot is never found.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The objects in the order the object table walks them: by index modulo 512, then by index.
template <class Visit>
bool WalkObjects(Visit visit) {
    const int32_t count = Object_Count();
    // With 1000 objects the order is 0, 512, 1, 513 and so on. The 64-bit counter cannot overflow
    // when the step passes the count. A visitor that returns true ends the walk.
    for (uint32_t bucket = 0; bucket < kObjectBuckets; ++bucket)
        for (int64_t i = bucket; i < count; i += kObjectBuckets)
            if (CObjectDef* def = ObjectDef_Find(static_cast<int32_t>(i)); def != nullptr && visit(def)) return true;
    return false;
}

// The first match in walk order wins, not the lowest index: of two objects with one name at 3 and
// 512, 512 is found, because bucket 0 comes before bucket 3.
int32_t FindObject(const char* name) {
    int32_t found = -1;
    WalkObjects([&](CObjectDef* def) {
        if (!SameName(def->name, name)) return false;
        // An object without a valid index does not end the search; a later one of the same name
        // can still match.
        if (def->index < 0) return false;
        found = def->index;
        return true;
    });
    return found;
}

int32_t FindRoom(const char* name) {
    for (int32_t i = 0; i < Room_Count(); ++i)
        if (Room_Exists(i) && SameName(Room_Tables().names[static_cast<size_t>(i)], name)) return i;
    return -1;
}

// A curve counts only when it holds a slot of its own: a name the table keeps for a curve whose
// index is gone is passed over.
int32_t FindAnimCurve(const char* name) {
    for (int32_t i = 0; i < AnimCurveTable.capacity; ++i) {
        const AnimationCurve* c = AnimCurveTable.curves[i];
        // The result is the index stored in the curve, not the slot it was found in.
        if (c != nullptr && SameName(c->name, name) && c->index >= 0) return c->index;
    }
    return -1;
}

// Lists the indices of one kind in the order its table is walked. Kinds without a case, such as
// ASSET_TILEMAP, give an empty list.
std::vector<int32_t> IdsOf(int32_t type) {
    std::vector<int32_t> ids;
    switch (type) {
    case ASSET_OBJECT:
        WalkObjects([&](CObjectDef* def) {
            // strncmp is non-zero when the prefix differs, so this keeps ordinary objects and
            // drops internal and unnamed ones.
            if (def->name != nullptr && std::strncmp(def->name, kInternalObjectPrefix, std::strlen(kInternalObjectPrefix)))
                ids.push_back(def->index);
            // Returning false keeps the walk going through all the objects.
            return false;
        });
        break;
    case ASSET_ROOM:
        for (int32_t i = 0; i < Room_Count(); ++i)
            if (Room_Exists(i)) ids.push_back(i);
        break;
    case ASSET_SCRIPT:
        // Scripts are listed by function index, the form Asset_FindByName also returns: script 2
        // becomes 100002.
        for (int32_t i = 0; i < Script_Count(); ++i) ids.push_back(FUNCTION_INDEX_SCRIPT_BASE + i);
        break;
    case ASSET_PATH: Path_ListIndices(ids); break;
    case ASSET_TIMELINE: Timeline_ListIndices(ids); break;
    case ASSET_SPRITE:
        for (int32_t i = 0; i < Sprite_Count(); ++i)
            if (Sprite_Exists(i)) ids.push_back(i);
        break;
    case ASSET_FONT: Font_GetIds(&ids); break;
    case ASSET_SHADER:
        for (int32_t i = 0; i < Shader_Count(); ++i)
            if (Shader_Exists(i)) ids.push_back(i);
        break;
    case ASSET_TILESET: Background_ListIndices(&ids); break;
    case ASSET_SEQUENCE: Sequence_ListIndices(ids); break;
    case ASSET_ANIMCURVE: AnimCurve_ListIndices(ids); break;
    case ASSET_SOUND:
        for (int32_t i = 0; i < Audio_Sounds().GameSoundCount(); ++i)
            if (Sound_Find(i)) ids.push_back(i);
        break;
    case ASSET_PARTICLE_SYSTEM:
        for (int32_t i = 0; i < ParticleAsset_Count(); ++i)
            if (ParticleAsset_Get(i) != nullptr) ids.push_back(i);
        break;
    default:
        break;
    }
    return ids;
}

FUNCTION_BUILTIN(F_AssetGetIndex) {
    // Asset_GetRefByName overwrites the fields without releasing what they held, so the old value
    // is freed first.
    RValue_Free(&result);
    Asset_GetRefByName(Arg_GetString(argc, args, 0), &result);
}

FUNCTION_BUILTIN(F_AssetGetType) {
    Result_SetReal(result, -1);
    // A reference is answered from its tag alone, with no name search or check that the asset
    // exists. A sprite reference gives 1; a reference without the asset bit leaves the -1 set
    // above.
    if (argc > 0 && (args[0].kind & RVALUE_KIND_MASK) == VALUE_REF) {
        const auto tag = static_cast<uint32_t>(static_cast<uint64_t>(args[0].v64) >> 32);
        if (tag & REFTYPE_ASSET_BASE) Result_SetReal(result, tag & 0xFF);
        return;
    }
    // The search leaves this untouched when nothing matches, so an unknown name gives -1.
    int32_t type = -1;
    Asset_FindByName(Arg_GetString(argc, args, 0), &type);
    Result_SetReal(result, type);
}

FUNCTION_BUILTIN(F_AssetGetIds) {
    const int32_t type = Arg_GetInt32(argc, args, 0);
    const std::vector<int32_t> ids = IdsOf(type);
    Result_NewArray(result);
    // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty list
    // writes nothing, without the unsigned counter wrapping into use.
    for (size_t i = ids.size(); i-- > 0;) {
        RValue ref;
        // The requested type can go straight into the tag, because an unknown type has already
        // produced an empty list.
        ref.v64 = RValue_MakeRefPayload(REFTYPE_ASSET_BASE | type, ids[i]);
        ref.flags = 0;
        ref.kind = VALUE_REF;
        Variable_Assign(&result, &ref, nullptr, static_cast<int32_t>(i));
    }
}

}  // namespace

int32_t Asset_FindByName(const char* name, int32_t* assetType) {
    if (name == nullptr) return -1;
    // The search order decides which kind wins when two assets share a name.
    struct Search {
        int32_t type;
        int32_t (*find)(const char*);
    };
    // Each finder must return a negative number for no match, since index 0 is a valid asset.
    // Moving a row changes which asset a shared name resolves to.
    static constexpr Search kOrder[] = {
        {ASSET_OBJECT, FindObject},
        {ASSET_SPRITE, Sprite_Find},
        {ASSET_SOUND, Audio_SoundFindByName},
        {ASSET_TILESET, Background_Find},
        {ASSET_PATH, Path_Find},
        {ASSET_FONT, Font_Find},
        {ASSET_TIMELINE, Timeline_FindByName},
        {ASSET_SCRIPT, Script_FindFunctionIndex},
        {ASSET_ROOM, FindRoom},
        {ASSET_SHADER, Shader_FindByName},
        {ASSET_SEQUENCE, Sequence_FindIndexByName},
        {ASSET_ANIMCURVE, FindAnimCurve},
        {ASSET_PARTICLE_SYSTEM, ParticleAsset_Find},
    };
    for (const Search& search : kOrder) {
        const int32_t index = search.find(name);
        if (index >= 0) {
            *assetType = search.type;
            return index;
        }
    }
    return -1;
}

// Most kinds test that the slot exists before the name is fetched; for rooms this also guards the
// direct index into the names table.
const char* Asset_GetName(int32_t index, int32_t assetType) {
    if (index < 0) return nullptr;
    switch (assetType) {
    case ASSET_OBJECT: {
        const CObjectDef* def = ObjectDef_Find(index);
        return def != nullptr ? def->name : nullptr;
    }
    case ASSET_ROOM: return Room_Exists(index) ? Room_Tables().names[static_cast<size_t>(index)] : nullptr;
    case ASSET_SPRITE: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case ASSET_TILESET: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case ASSET_FONT: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case ASSET_SHADER: return Shader_Exists(index) ? Shader_GetName(index) : nullptr;
    case ASSET_PATH: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    // Only the game's own sounds are assets; the ids above them are made while the game runs.
    case ASSET_SOUND: return index < kSoundIdRange ? Audio_SoundGetName(index) : nullptr;
    case ASSET_TIMELINE: return Timeline_Exists(index) ? Timeline_GetName(index) : nullptr;
    case ASSET_SEQUENCE: return Sequence_GetName(index);
    case ASSET_ANIMCURVE: return AnimCurve_GetName(index);
    case ASSET_SCRIPT:
        // A script may be given by plain index or function index for this test: 7 is checked as
        // 100007, and 100007 as it is. The name lookup gets the index as passed.
        return Script_Exists(index < FUNCTION_INDEX_SCRIPT_BASE ? index + FUNCTION_INDEX_SCRIPT_BASE : index)
                   ? Script_GetName(index)
                   : nullptr;
    case ASSET_PARTICLE_SYSTEM: {
        const CParticleSystemAsset* a = ParticleAsset_Get(index);
        // The asset keeps ownership of the string, so the caller must not free it or hold it
        // beyond the asset's life.
        return a != nullptr ? a->name.get() : nullptr;
    }
    default: return nullptr;
    }
}

// These calls run in the order the entries are handed over, with the three asset entries between
// the effects and the room ones.
void Function_Resource_Register() {
    Function_Effects_Register();
    Function_Add("asset_get_index", F_AssetGetIndex, 1);
    Function_Add("asset_get_type", F_AssetGetType, 1);
    Function_Add("asset_get_ids", F_AssetGetIds, 1);
    Function_RoomEdit_Register();
    Function_RoomInfo_Register();
    Function_Tags_Register();
}

// Writes all three fields of out on both paths, so out may be uninitialised; a value that owns
// memory must be released by the caller beforehand.
bool Asset_GetRefByName(const char* name, RValue* out) {
    int32_t type = -1;
    // A null name skips the search and ends as the number -1, just like an unknown one.
    int32_t index = name ? Asset_FindByName(name, &type) : -1;
    if (index >= 0 && type >= 0) {
        out->v64 = RValue_MakeRefPayload(REFTYPE_ASSET_BASE | type, index);
        out->flags = 0;
        out->kind = VALUE_REF;
        return true;
    }
    out->val = -1.0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return false;
}
