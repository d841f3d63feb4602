// Sprites whose frames a sequence of their own times: the sequence block of the sprite record,
// and the play head of an instance drawing such a sprite, which moves through the sequence's
// sprite-frames track and raises the broadcast messages it passes as sprite events.
#pragma once

#include <cstdint>

class CInstance;
class CManagedObject;
class CRoom;
class CSprite;
class ChunkView;
class Sequence;
class SequenceTrack;

// Reads the sequence record at FILEOFFSET into a new sequence that SPRITE keeps; the sprite's
// origin becomes the sequence's. Registered with the sprite reader by Sequence_RegisterChunkReader.
bool SpriteSequence_LoadBlock(CSprite* sprite, const ChunkView& chunk, uint32_t fileOffset);

// The sequence that times SPRITE's frames, or null.
Sequence* Sprite_GetSequence(const CSprite* sprite);
// The sequence's sprite-frames track: its first track when that is one, else null.
SequenceTrack* SpriteSequence_FramesTrack(const Sequence* sequence);

// The head position in Q that shows image IMAGE: the key numbered by the integer part of IMAGE
// (brought into the frames track's key count, negative values counting from the end), and as far
// into that key's length as IMAGE's fraction. False when Q has no frames track with keys, or for an
// image that is not a number. The sprite area asks this when game code sets an instance's image.
bool SpriteSequence_HeadForImage(const CManagedObject* q, float image, float* head);

// Moves INSTANCE's play head in Q to X: the loop mode places it, the frames track gives the image
// index, and unless JUMPED the messages passed are queued as sprite events with the instance's
// id. True when the head reached the sequence's end (the caller raises Animation End).
bool SpriteSequence_SetInstancePosition(CInstance* instance, const Sequence* q, float x, bool jumped, double fps);
// One step of INSTANCE's animation through Q at FPS; an image index that game code set (farther
// than EPSILON from the frame at the head) first moves the head to that image. True at the end.
bool SpriteSequence_AdvanceInstance(CInstance* instance, const Sequence* q, double fps, double epsilon);

// One step of every sprite element of ROOM whose sprite is timed by a sequence: the element's head
// moves by the sprite's speed at FPS, the loop mode places it, the frames track gives the image
// index, and the messages passed are queued as sprite events with the element's id.
void SpriteSequence_UpdateLayerSprites(CRoom* room, double fps);
