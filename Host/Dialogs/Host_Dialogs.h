// Modal notices shown to the player.
#pragma once

// Answer of a message box that was acknowledged.
constexpr int Host_Dialogs_AnswerOK = 1;

// Shows a modal, top-most notice with one OK button and waits for it. Headless, without a
// display, or when the box cannot be shown, the caption and text go to standard error and the
// call answers OK at once. Both texts are UTF-8; a null caption counts as empty.
int Host_Dialogs_ShowMessage(const char* caption, const char* text);

// The window caption that titles the runner's message boxes; empty until set. A copy is kept.
void Host_Dialogs_SetCaption(const char* caption);
// Shows the text as above, titled with the window caption.
int Host_Dialogs_ShowCaptionedMessage(const char* text);

// Headless runs never open a box, whatever display is present.
void Host_Dialogs_SetHeadless(bool headless);

// Tests install an answerer: every notice goes to it instead of the screen or standard error,
// and its result is the answer. Null restores the normal path.
using Host_Dialogs_Answerer = int (*)(void* userData, const char* caption, const char* text);
void Host_Dialogs_SetAnswerer(Host_Dialogs_Answerer answerer, void* userData);

// The "Code Error" dialog: the error text with the buttons Abort, Ignore (only when allowed) and
// Copy. Copy puts the text on the clipboard and shows the dialog again; the call returns Abort
// or Ignore. Where no box can be shown the text goes to standard error and the answer is Ignore
// when allowed, else Abort. An installed answerer is asked instead, with the caption
// "Code Error", once per showing; any answer but Ignore (when allowed) and Copy counts as Abort.
constexpr int Host_Dialogs_AnswerAbort = Host_Dialogs_AnswerOK;
constexpr int Host_Dialogs_AnswerIgnore = 0;
constexpr int Host_Dialogs_AnswerCopy = 2;
int Host_Dialogs_ShowCodeError(const char* text, bool allowIgnore);

// Puts UTF-8 text on the system clipboard; false when it cannot be reached.
bool Host_Dialogs_SetClipboardText(const char* text);
