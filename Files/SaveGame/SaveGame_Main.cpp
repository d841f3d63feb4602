/*
 * Turns the running game into one run of bytes and back. A save writes the engine values, globals,
 * cameras, rooms and virtual keys one after another at a buffer's cursor; a load reads them in the
 * same order into a SavedGame and applies that only when the whole read succeeded. This code puts
 * no marks between the parts, so writing and reading must change together. A load waits in
 * s_queued, with s_fileBuffer set too when it came from a file, until GameLoad_Perform or
 * GameLoad_Reset lets both go.
 */
#include "Files/SaveGame/SaveGame_Main.h"

#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/SaveGame/SaveGame_Rooms.h"
#include "Files/SaveGame/SaveGame_Stream.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

using savegame::Reader;
using savegame::Writer;

// The engine's values at the head of a saved game.
struct SavedHeader {
    int32_t gameId = 0, room = -1, roomChange = -1, transition = 0, score = 0;
    bool showScore = false, showScoreSet = false;
    std::string captionScore;
    int32_t lives = 0;
    bool showLives = false;
    std::string captionLives;
    double health = 0;
    bool showHealth = false;
    std::string captionHealth;
    int32_t cursor = -1, frames = 0;
    bool drawEnabled = true;
};

// Holds a load until it is known to be whole. When a part is refused, this object dies with what
// was read so far and the running game never saw it.
struct SavedGame {
    SavedHeader header;
    SavedGlobals globals;
    std::vector<std::unique_ptr<CCamera>> cameras;
    savegame::SavedRooms rooms;
    std::vector<VirtualKey> keys;
};

// A null caption is saved as an empty one, so after a load the two cannot be told apart.
const char* TextOf(const RefString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

void ReplaceString(RefString** slot, const std::string& text) {
    RefString_ReleaseIfAny(*slot);
    *slot = RefString_Create(text.c_str());
}

void WriteHeader(Writer& w) {
    w.S32(kSaveGameVersion);
    w.S32(GameId);
    w.S32(CurrentRoomIndex);
    w.S32(RoomChangeCode);
    w.S32(TransitionKind);
    w.S32(Score);
    w.Bool(ShowScore);
    w.Bool(ShowScoreSetByGame);
    w.String(TextOf(CaptionScore));
    w.S32(Lives);
    w.Bool(ShowLives);
    w.String(TextOf(CaptionLives));
    w.F64(Health);
    w.Bool(ShowHealth);
    w.String(TextOf(CaptionHealth));
    w.S32(CursorSprite);
    w.S32(static_cast<int32_t>(Run_GetFramesRun()));
    w.Bool(Run_GetDrawEnabled());
}

bool ReadHeader(Reader& r, SavedHeader* h) {
    const int32_t version = r.S32();
    // Ok comes first so that a buffer that ends before the version keeps its own failure; the
    // reads below then run on and the last line returns false. A first value of 851, say, is
    // refused here.
    if (r.Ok() && version != kSaveGameVersion) {
        r.Fail("not a saved game of this runner (its first value is " + std::to_string(version) + ")");
        return false;
    }
    // A save of another game is read like any other (its every count and index is checked
    // against this game); the running game takes its id.
    h->gameId = r.S32();
    h->room = r.S32();
    h->roomChange = r.S32();
    h->transition = r.S32();
    h->score = r.S32();
    h->showScore = r.Bool();
    h->showScoreSet = r.Bool();
    h->captionScore = r.String();
    h->lives = r.S32();
    h->showLives = r.Bool();
    h->captionLives = r.String();
    h->health = r.F64();
    h->showHealth = r.Bool();
    h->captionHealth = r.String();
    h->cursor = r.S32();
    h->frames = r.S32();
    h->drawEnabled = r.Bool();
    return r.Ok();
}

// The saved room index is left out here: ApplyGame hands it to Rooms_Apply.
void ApplyHeader(const SavedHeader& h) {
    GameId = h.gameId;
    RoomChangeCode = h.roomChange;
    TransitionKind = h.transition;
    Score = h.score;
    ShowScore = h.showScore;
    ShowScoreSetByGame = h.showScoreSet;
    ReplaceString(&CaptionScore, h.captionScore);
    Lives = h.lives;
    ShowLives = h.showLives;
    ReplaceString(&CaptionLives, h.captionLives);
    Health = h.health;
    ShowHealth = h.showHealth;
    ReplaceString(&CaptionHealth, h.captionHealth);
    CursorSprite = h.cursor;
    Run_SetFramesRun(h.frames);
    Run_SetDrawEnabled(h.drawEnabled);
}

// Reads the whole saved game; nothing of the running game changes here.
bool ReadGame(Reader& r, SavedGame* g) {
    if (!ReadHeader(r, &g->header)) return false;
    // The globals, cameras and keys are read straight from the buffer, so their failures need Fail
    // to record a reason; the header and the rooms work through the Reader itself.
    if (!Variable_Global_Read(r.Buffer(), &g->globals)) {
        r.Fail("its global variables are damaged");
        return false;
    }
    if (!Camera_Manager().ReadAll(r.Buffer(), &g->cameras)) {
        r.Fail("its cameras are damaged");
        return false;
    }
    if (!savegame::Rooms_Read(r, g->header.room, &g->rooms)) return false;
    if (!IO_VirtualKeysRead(r.Buffer(), &g->keys)) {
        r.Fail("its virtual keys are damaged");
        return false;
    }
    return true;
}

// No step here can report a refusal, so every check that may turn a save down belongs in ReadGame.
void ApplyGame(SavedGame* g) {
    ApplyHeader(g->header);
    Variable_Global_Apply(&g->globals);
    Camera_Manager().ApplyAll(&g->cameras);
    savegame::Rooms_Apply(&g->rooms, g->header.room);
    IO_VirtualKeysApply(g->keys);
}

// ---- The load queue ----

int32_t s_queued = -1;      // the buffer waiting to be loaded, held while it waits
int32_t s_fileBuffer = -1;  // the buffer a file load made, freed after its load

void Unqueue() {
    if (s_queued >= 0) Buffer_Release(s_queued);
    s_queued = -1;
}

// Must run after Unqueue, because a file load has the same index in both variables: with buffer 7,
// the queue's hold on 7 is given back first and then 7 itself is freed.
void FreeFileBuffer() {
    if (s_fileBuffer >= 0) FreeBuffer(s_fileBuffer);
    s_fileBuffer = -1;
}

}  // namespace

bool GameSave_Write(IBuffer* buffer) {
    if (buffer == nullptr) return false;
    Writer w(buffer);
    WriteHeader(w);
    Variable_Global_Save(buffer);
    Camera_Manager().SaveAll(buffer);
    savegame::Rooms_Write(w);
    IO_VirtualKeysSave(buffer);
    return w.Ok();
}

bool GameSave_WriteBuffer(int32_t bufferIndex) { return GameSave_Write(Buffer_Get(bufferIndex)); }

bool GameSave_ToFile(const char* name) {
    if (name == nullptr) return false;
    IBuffer buffer(131072, BUFFER_GROW, 1);
    if (!GameSave_Write(&buffer)) return false;
    // The buffer began empty, so the cursor is the length of the save: 5000 bytes written into the
    // 131072 it starts with make a file of 5000.
    if (!LoadSave_WriteFile(name, buffer.m_data, static_cast<size_t>(buffer.m_cursor))) {
        MainLogConsole.Output("WARNING: Game save failed, %s could not be written\n", name);
        return false;
    }
    return true;
}

bool GameLoad_Queue(int32_t bufferIndex) {
    if (s_fileBuffer >= 0) {
        MainLogConsole.Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (Buffer_Get(bufferIndex) == nullptr) {
        MainLogConsole.Output("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    // Reached only once the new index is known to hold a buffer, so a bad index leaves the earlier
    // load queued. Queueing the same buffer twice gives back one hold and takes one, so only one
    // remains.
    Unqueue();
    Buffer_AddRef(bufferIndex);
    s_queued = bufferIndex;
    return true;
}

bool GameLoad_FromFile(const char* name) {
    if (name == nullptr) {
        MainLogConsole.Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    std::string path;
    LoadSave_SavePath(path, name);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) LoadSave_BundlePath(path, name);
    int32_t size = 0;
    uint8_t* bytes = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) {
        MainLogConsole.Output("WARNING: Game load failed, %s not found\n", path.empty() ? name : path.c_str());
        return false;
    }
    const int32_t index = CreateBufferFromMemory(bytes, size, BUFFER_GROW, 1);
    if (!GameLoad_Queue(index)) {
        // Nothing else would ever free it.
        FreeBuffer(index);
        return false;
    }
    // Set only after queueing: GameLoad_Queue refuses whenever this is set, so setting it earlier
    // would make the load refuse itself.
    s_fileBuffer = index;
    return true;
}

bool GameLoad_Read(IBuffer* buffer, std::string* why) {
    if (why != nullptr) why->clear();
    if (buffer == nullptr) return false;
    SavedGame game;
    Reader r(buffer);
    if (!ReadGame(r, &game)) {
        if (why != nullptr) *why = r.Error();
        return false;
    }
    ApplyGame(&game);
    return true;
}

// Reading moves the buffer's cursor, so a caller that means to load afterwards has to put it back
// first.
bool GameLoad_Check(IBuffer* buffer, std::string* why) {
    if (why != nullptr) why->clear();
    if (buffer == nullptr) return false;
    SavedGame game;
    Reader r(buffer);
    if (ReadGame(r, &game)) return true;
    if (why != nullptr) *why = r.Error();
    return false;
}

bool GameLoad_Perform() {
    if (s_queued < 0) return false;
    const int32_t index = s_queued;
    // Whatever happens below, the queue and a file load's buffer are let go.
    struct Done {
        ~Done() {
            Unqueue();
            FreeFileBuffer();
        }
    } done;
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return false;
    // A buffer that has just been saved into has its cursor at the end, so the load starts again
    // from the first byte.
    buffer->m_cursor = 0;
    std::string why;
    if (!GameLoad_Read(buffer, &why)) {
        MainLogConsole.Output("Load game refused, the running game is left as it was: %s\n", why.c_str());
        return false;
    }
    return true;
}

void GameLoad_Reset() {
    Unqueue();
    FreeFileBuffer();
}
