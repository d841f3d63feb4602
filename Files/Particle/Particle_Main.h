// Particle types, systems, emitters, their update and drawing, the particle system assets of the
// game file and the ready-made effects. Everything runs on the main thread; operations that take
// an index do nothing (or answer false / -1) when it names no live record.
#pragma once

#include <cstdint>

#include "Files/Particle/Particle_Structs.h"

class CRoom;
struct CLayer;
struct CLayerParticleElement;

// --- Particle types ---

int32_t ParticleType_Create();
void ParticleType_Reset(int32_t index);
// Living particles of the type stay and age out, neither moved nor drawn; they never adopt a type
// that later takes the slot.
void ParticleType_Destroy(int32_t index);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t index);
CParticleType* ParticleType_Get(int32_t index);
int32_t ParticleType_TableSize();
int32_t ParticleType_Stats(int32_t* lastIndex, int32_t* tableSize);

void ParticleType_SetShape(int32_t index, int32_t shape);
void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSubimage(int32_t index, int32_t subimage);
void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeX(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeY(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t index, float x, float y);
void ParticleType_SetLife(int32_t index, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t index, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t index, float amount, float direction);
void ParticleType_SetColour1(int32_t index, uint32_t c1);
void ParticleType_SetColour2(int32_t index, uint32_t c1, uint32_t c2);
void ParticleType_SetColour3(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_SetColourRGB(int32_t index, const uint32_t bounds[6]);
void ParticleType_SetColourHSV(int32_t index, const uint32_t bounds[6]);
void ParticleType_SetColourMix(int32_t index, uint32_t c1, uint32_t c2);
void ParticleType_SetAlpha1(int32_t index, float a);
void ParticleType_SetAlpha2(int32_t index, float a, float b);
void ParticleType_SetAlpha3(int32_t index, float a, float b, float c);
void ParticleType_SetBlend(int32_t index, bool additive);

// --- Particle systems ---

int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
// The element a new system would stand on (steps 1 and 2 of creation), or null.
CLayerParticleElement* ParticleSystem_PlaceElement(int32_t layerId);
int32_t ParticleSystem_Alloc(int32_t layerId, bool persistent, CLayerParticleElement* element);
void ParticleSystem_Clear(int32_t index, bool relocate);
void ParticleSystem_ClearParticles(int32_t index);
void ParticleSystem_FreeEmitters(int32_t index);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int32_t index);
CParticleSystem* ParticleSystem_Get(int32_t index);
int32_t ParticleSystem_TableSize();
int32_t ParticleSystem_Stats(int32_t* lastIndex, int32_t* tableSize);
int32_t ParticleSystem_LiveEmitterCount();
int32_t ParticleSystem_GetLayer(int32_t index);
void ParticleSystem_SetLayer(int32_t index, int32_t layerId);
void ParticleSystem_SetDepth(int32_t index, float depth);
int32_t ParticleSystem_QueueDepth(int32_t index);
void ParticleSystem_ApplyDepth(int32_t index);
// The pending-layer pass: every queued depth change, in order; the list is emptied.
void ParticleSystem_ApplyPendingDepths();
void ParticleSystem_SetDrawOrder(int32_t index, bool oldToNew);
void ParticleSystem_SetColour(int32_t index, int32_t colour, float alpha);
void ParticleSystem_SetPosition(int32_t index, float x, float y);
void ParticleSystem_SetAngle(int32_t index, float angle);
void ParticleSystem_SetAutomaticUpdate(int32_t index, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t index, bool on);
void ParticleSystem_SetGlobalSpace(int32_t index, bool on);
void ParticleSystem_SetMatrix(int32_t index, const float m[16]);
void ParticleSystem_UpdateAll();
float ParticleSystem_MaxDepth();
float ParticleSystem_NextDepthBelow(float limit);
void ParticleSystem_DrawAtDepth(float depth);
void ParticleSystem_DrawIfAutomatic(int32_t index);
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
// The layer that held a destroyed system forgets it as its effect system.
void ParticleSystem_ForgetEffectLayer(int32_t index);

// --- Emitters and particles ---

int32_t ParticleEmitter_Create(int32_t system);
CEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);
void ParticleEmitter_Reset(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_SetEnabled(int32_t system, int32_t emitter, bool on);
void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool on);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, float min, float max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, float min, float max, int32_t unit);
void ParticleEmitter_RollDelay(CEmitter* e);
void ParticleEmitter_RollInterval(CEmitter* e);
void ParticleEmitter_CreateParticles(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t count,
                                     bool useColour, int32_t colour);
void ParticleEmitter_Emit(int32_t system, int32_t emitter, float x, float y, float width, float height,
                          int32_t shape, int32_t distribution, int32_t type, float number);
void Particle_Init(const CParticleSystem& system, float x, float y, int32_t type, CParticle& p);
float Particle_RandomInRange(float min, float max, int32_t distribution);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t count);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, int32_t colour,
                                          int32_t count);
void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset);
int32_t ParticleSystem_CountParticles(int32_t system);
// The most particles one emitter holds: spawn chains (a type that spawns itself on death, or
// two types that step-spawn each other) stop growing there instead of eating the memory.
constexpr int32_t kMaxParticlesPerEmitter = 500000;
// The limit in force: kMaxParticlesPerEmitter unless lowered, as a fuzz target does, whose chains
// of spawns would otherwise fill every emitter to half a million particles at each input. Values
// outside 1..kMaxParticlesPerEmitter bring back the full limit.
void ParticleEmitter_SetLimit(int32_t limit);

// --- Update ---

void ParticleSystem_Update(int32_t system);
void Particle_UpdateColour(const CParticleType& type, CParticle& p);
// The colour of a living particle (age and life above 0) after a step: blends follow the age.
int32_t Particle_ColourOverLife(const CParticleType& type, int32_t age, int32_t life, int32_t colour);
void Particle_VectorToDirection(float x, float y, float* direction, float* length);
void Particle_DirectionToVector(float direction, float length, float* x, float* y);

// --- Drawing ---

void ParticleSystem_Draw(int32_t system, int32_t colour, float alpha);
void ParticleEmitter_Draw(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step, int32_t colour,
                          float alpha);
// Draws a room's particle element with its transform (the layer walk calls it).
void ParticleElement_Draw(const CLayer* layer, CLayerParticleElement* element);
void Particle_FreeTextures();
// The embedded images that stand in for the shapes are looked up again for the loaded game.
void Particle_FindShapeImages();
// The shape's embedded image of the game file (a texture-page entry), or null.
const void* Particle_ShapeImage(int32_t shape);

// --- Assets ---

int32_t ParticleAsset_Count();
CParticleSystemAsset* ParticleAsset_Get(int32_t index);
int32_t ParticleEmitterAsset_Count();
CParticleEmitterAsset* ParticleEmitterAsset_Get(int32_t index);
int32_t ParticleSystemAsset_New();
void ParticleAsset_FreeAll();
// Every emitter asset gets its particle type again from its record (after all types went).
void ParticleAsset_RemakeTypes();
// The reading of the chunk payloads (the bytes after tag and length) at their file offsets.
// False with the reason through the view's failure report when the chunk is damaged.
class ChunkView;
bool PSEM_Load(const ChunkView& chunk);
bool PSYS_Load(const ChunkView& chunk);
int32_t ParticleSystemAsset_Instantiate(int32_t asset, int32_t layerId, bool persistent,
                                        CLayerParticleElement* element);
// The asset whose name is exactly that text, -1 when none.
int32_t ParticleAsset_Find(const char* name);
void Particle_RegisterChunkReader();

// --- Effects ---

constexpr int32_t kEffectTypeCount = 35;
int32_t Effect_BelowSystem();
int32_t Effect_AboveSystem();
void Effect_EnsureSetup();
void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, int32_t colour);
// The particles of both shared systems go (room switching and effect_clear).
void Effect_ClearShared();
void Effect_Forget();
float Effect_SpeedFactor();

// --- Lifetime ---

// Game end and restart: every type and system goes (the textures stay).
void Particle_DestroyAll();
// Process end: also the textures.
void Particle_Shutdown();
// The layer code's view of the particle systems: built once and handed to the layers at start-up.
void Particle_InstallLayerService();
