#include "Files/Code/Run/Code_ErrorDialog.h"

#include "Host/Dialogs/Host_Dialogs.h"

namespace {
struct ErrorDialogRecord {
    const char* text;
    bool allowIgnore;
};
ErrorDialogRecord g_record = {nullptr, false};
}  // namespace

void ErrorDialog_SetText(const char* text) { g_record.text = text; }

void ErrorDialog_SetAllowIgnore(bool allow) { g_record.allowIgnore = allow; }

const char* ErrorDialog_GetText() { return g_record.text; }

bool ErrorDialog_GetAllowIgnore() { return g_record.allowIgnore; }

int ErrorDialog_Show() {
    for (;;) {
        // After Clear the box shows a single space, as an emptied text area does.
        const char* shown = g_record.text != nullptr ? g_record.text : " ";
        switch (Host_Dialogs_ShowCodeError(shown, g_record.allowIgnore)) {
        case Host_Dialogs_AnswerCopy:
            if (g_record.text != nullptr) Host_Dialogs_SetClipboardText(g_record.text);
            continue;
        case Host_Dialogs_AnswerClear:
            // Only the dialog's reference goes: the text stays its owner's.
            g_record.text = nullptr;
            continue;
        case Host_Dialogs_AnswerIgnore: return kErrorDialog_ResultIgnore;
        default: return kErrorDialog_ResultAbort;
        }
    }
}
