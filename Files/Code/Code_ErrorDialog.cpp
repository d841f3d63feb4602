/*
 * Keeps an error dialog's text and ignore choice in one record, which the setters fill before the
 * dialog is shown.
 */
#include "Files/Code/Code_ErrorDialog.h"

#include "Host/Dialogs/Host_Dialogs.h"

namespace {
struct ErrorDialogRecord {
    const char* text;
    bool allowIgnore;
};
ErrorDialogRecord g_record = {nullptr, false};
}  // namespace

// Stores only the pointer, so the caller's text must outlive its last use here.
void ErrorDialog_SetText(const char* text) { g_record.text = text; }

void ErrorDialog_SetAllowIgnore(bool allow) { g_record.allowIgnore = allow; }

const char* ErrorDialog_GetText() { return g_record.text; }

bool ErrorDialog_GetAllowIgnore() { return g_record.allowIgnore; }

int ErrorDialog_Show() {
    const char* text = g_record.text != nullptr ? g_record.text : "";
    const int answer = Host_Dialogs_ShowCodeError(text, g_record.allowIgnore);
    return answer == Host_Dialogs_AnswerIgnore ? kErrorDialog_ResultIgnore : kErrorDialog_ResultAbort;
}
