// Modal notices shown to the player.
#pragma once

#include <string>

// Answer of a message box that was acknowledged.
constexpr int Host_Dialogs_AnswerOK = 1;

// Shows a modal, top-most notice with one OK button and waits for it. Headless, without a
// display, or when the box cannot be shown, the caption and text go to standard error and the
// call answers OK at once. Both texts are UTF-8; a null caption counts as empty.
int Host_Dialogs_ShowMessage(const char* caption, const char* text);

// True when a notice reaches someone: an answerer is installed, or a display can take a box.
// False when it would only go to standard error.
bool Host_Dialogs_CanShow();

// The window caption that titles the runner's message boxes; empty until set. A copy is kept.
void Host_Dialogs_SetCaption(const char* caption);
// Shows the text as above, titled with the window caption.
int Host_Dialogs_ShowCaptionedMessage(const char* text);

// Whether a window system can take a box: not headless, and a display is there.
bool Host_Dialogs_HasDisplay();

// Headless runs never open a box, whatever display is present.
void Host_Dialogs_SetHeadless(bool headless);

// Tests install an answerer: every notice goes to it instead of the screen or standard error,
// and its result is the answer. Null restores the normal path.
using Host_Dialogs_Answerer = int (*)(void* userData, const char* caption, const char* text);
void Host_Dialogs_SetAnswerer(Host_Dialogs_Answerer answerer, void* userData);
bool Host_Dialogs_HasAnswerer();

// The "Code Error" dialog, shown once: the error text with the buttons Abort, Ignore (only when
// allowed), Copy and Clear; returns the button pressed. A text longer than the box shows a page
// of it at a time, with Earlier and Later to scroll (handled here, never returned). The dialog
// program (Host_DialogChild.h) shows it where it can, an SDL message box where it cannot; a
// request to end the runner closes the program's dialog and answers Abort. Where no box can be
// shown the text goes to standard error and the answer is Ignore when allowed, else Abort. An
// installed answerer is asked instead, with the caption "Code Error" and the whole text; any
// answer but Ignore (when allowed), Copy and Clear counts as Abort.
constexpr int Host_Dialogs_AnswerAbort = Host_Dialogs_AnswerOK;
constexpr int Host_Dialogs_AnswerIgnore = 0;
constexpr int Host_Dialogs_AnswerCopy = 2;
constexpr int Host_Dialogs_AnswerClear = 3;
int Host_Dialogs_ShowCodeError(const char* text, bool allowIgnore);

// The page of the text that the dialog shows from line `first` (0-based, lines end at '\n',
// '\r' dropped), and whether lines lie before and after it.
struct Host_Dialogs_Page {
    std::string text;
    bool earlier = false;
    bool later = false;
};
Host_Dialogs_Page Host_Dialogs_CodeErrorPage(const char* text, int first);
// Lines on one page, and how far Earlier and Later move (a page less two lines of overlap).
constexpr int Host_Dialogs_PageLines = 40;
constexpr int Host_Dialogs_PageStep = Host_Dialogs_PageLines - 2;

// Puts UTF-8 text on the system clipboard; false when it cannot be reached.
bool Host_Dialogs_SetClipboardText(const char* text);
