// The "Code Error" dialog: the modal window that shows a run-time error to the player.
#pragma once

// The dialog's result that asks for the end of the game ("Abort"); "Ignore" gives 0.
constexpr int kErrorDialog_ResultAbort = 1;
constexpr int kErrorDialog_ResultIgnore = 0;

// The record the dialog shows. The text (UTF-8, lines ended by "\r\n") stays the caller's.
void ErrorDialog_SetText(const char* text);
void ErrorDialog_SetAllowIgnore(bool allow);
const char* ErrorDialog_GetText();
bool ErrorDialog_GetAllowIgnore();

// Shows the record's text modally and waits for the player: "Abort" ends it with
// kErrorDialog_ResultAbort, "Ignore" (offered only when allowed) with kErrorDialog_ResultIgnore;
// "Copy" puts the text on the clipboard and "Clear" drops the record's text (the box then shows
// a blank, and Copy does nothing), and both go on waiting.
int ErrorDialog_Show();
