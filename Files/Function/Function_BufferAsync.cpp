// The built-ins of asynchronous buffer saves and loads and of their groups.
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/IO/Base/LoadSave.h"

namespace {

// Stored for the runner's life; nothing here reads them.
struct GroupOptions {
    std::string subtitle, slotTitle, ps4TitleId, ps4Fingerprint, ps5TitleId, ps5Fingerprint;
    int32_t savePadIndex = 0;
};
// One set shared by every group: neither group begin nor group end touches it here, so a value
// stays until the same option is given again.
GroupOptions g_options;

// Reads argument 0 as a buffer reference and accepts 0 to Buffer_Capacity() - 1. Only the range is
// tested, not whether the slot holds a buffer. The message counts arguments from 1, hence the
// literal 1 for argument 0.
int32_t AsyncBufferArg(int32_t argc, RValue* args) {
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Buffer, false));
    if (index < 0 || index >= Buffer_Capacity()) {
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           1, "buffer", index, Buffer_Capacity());
    }
    return index;
}

}  // namespace

// Argument 1 is the text, 2 and 3 are the integers handed on to the queue; whatever
// QueueBufferSave returns becomes the result as a real.
BUFFER_BUILTIN(F_BufferSaveAsync) {
    const int32_t index = AsyncBufferArg(argc, args);
    Ds_ResultReal(result, QueueBufferSave(index, Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2),
                                          Arg_GetInt32(argc, args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

BUFFER_BUILTIN(F_BufferLoadAsync) {
    const int32_t index = AsyncBufferArg(argc, args);
    Ds_ResultReal(result, QueueBufferLoad(index, Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2),
                                          Arg_GetInt32(argc, args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

BUFFER_BUILTIN(F_BufferAsyncGroupBegin) {
    (void)result;
    BufferAsync_GroupBegin(Arg_GetString(argc, args, 0));
}

BUFFER_BUILTIN(F_BufferAsyncGroupEnd) {
    (void)argc;
    (void)args;
    // Gives the result a defined value before the group is closed; the id replaces it once
    // BufferAsync_GroupEnd has returned.
    Ds_ResultReal(result, -1);
    const int32_t id = BufferAsync_GroupEnd();
    Ds_ResultReal(result, id);
}
BUFFER_BUILTIN(F_BufferAsyncGroupOption) {
    const std::string option = Arg_GetString(argc, args, 0);
    // Stays 0 unless a branch sets it. "subtitle" answers 1, while "savepadindex" stores its
    // number and still answers 0, so 0 does not mean that the option was refused.
    double answer = 0;
    // Argument 1 is read as a string only in the branches that call this, since other options take
    // a number or a bool there. The std::string owns its characters, so the stored option does not
    // depend on the argument's lifetime.
    auto text = [&] { return std::string(Arg_GetString(argc, args, 1)); };
    if (option == "subtitle") {
        g_options.subtitle = text();
        answer = 1;
    } else if (option == "ps4_titleid") {
        g_options.ps4TitleId = text();
        answer = 1;
    } else if (option == "ps4_fingerprint") {
        g_options.ps4Fingerprint = text();
        answer = 1;
    } else if (option == "ps5_titleid") {
        g_options.ps5TitleId = text();
        answer = 1;
    } else if (option == "ps5_fingerprint") {
        g_options.ps5Fingerprint = text();
        answer = 1;
    } else if (option == "slottitle") {
        g_options.slotTitle = text();
        answer = 1;
    } else if (option == "showdialog") {
        Arg_GetBool(argc, args, 1);
        answer = 1;
    } else if (option == "temprloc") {
        // Only a folder inside the game's own areas may be added: game code cannot widen the
        // places it may write to.
        LoadSave_PermitGameFolder(Arg_GetString(argc, args, 1));
    } else if (option == "savepadindex") {
        g_options.savePadIndex = Arg_GetInt32(argc, args, 1);
    } else if (option == "saveslotsize" || option == "vita_outofspace_msg" || option == "accountindex" ||
               option == "ps_create_backup" || option == "ps5_nospace_dialog" ||
               option == "ps5_retrysavewhennospace") {
        // These names are accepted so that they do not reach the unknown-option message; the
        // number is read and dropped, and the answer stays 0.
        Arg_GetInt32(argc, args, 1);
    } else {
        // An unknown name is a console line and not a runtime error, so the script carries on with
        // 0.
        MainLogConsole.Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
    }
    Ds_ResultReal(result, answer);
}
