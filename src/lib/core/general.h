// General services: process start-up, assertion failures, sleeping, ticks,
// thread identity, file existence, case-insensitive comparison and hashing;
// with them the text layer's base services (textbase.h: case mapping, the
// MIME type table).
//
// The process-wide state (module path, socket start-up flag, date format
// index) is plain and unguarded: only the thread of the pass touches it.
#pragma once
#include "platform.h"
#include "textbase.h"

// Fixes the character-type locale, records the executable's path, starts
// the socket library (once per process) and sets the date format index to
// 4. Safe to call again; returns the module path.
const char* InitProcess();
// The executable's path; null before the first InitProcess.
const char* GetModulePath();

// Starts the socket library asking for version 1.1; 1 when it runs with
// exactly that version (also when it was started before), else 0.
int SocketsStartup();
// Cleans the socket library up when SocketsStartup started it.
void SocketsCleanup();

// Selects the date and time formats (index 0 to 8, see CMyTime); returns
// the previous index. Any other index is an assertion failure.
int SetDateFormat(int index);
// AssertFail and GetDateFormatIndex, declared in textbase.h for the text
// units, are defined with these services.

// Sleeps seconds * 1000 milliseconds and returns seconds (nothing happens
// for 0 or less); a stop request (PlatformSetStopRequest) ends it early.
int SleepSeconds(int seconds);
// Tests only: how many milliseconds SleepSeconds waits per second
// (default 1000). Values below 0 count as 0.
void SetSleepScale(int millisecondsPerSecond);

// Milliseconds since system start, wrapping at 32 bits.
DWORD GetTicks();
// The calling thread's id.
DWORD GetThreadId();

// 1 when the file (or folder) exists, else 0; null gives 0.
int FileExists(const char* name);

// Case-insensitive comparison (negative, 0, positive). A null a sorts
// before any b, two nulls are equal. With prefixOnly nonzero and a at
// least as long as b, a matches when it begins with b.
int CompareNoCase(const char* a, const char* b, int prefixOnly);

// h = h * 33 + c over the characters taken as signed bytes, wrapping at
// 32 bits; null and "" give 0.
DWORD HashString(const char* text);
// HashString of the text lower-cased as StrLowerDe does.
DWORD HashStringNoCase(const char* text);

class CMyStr;

// The path with its extension replaced by ext (ext appended when there is
// none). Only a '.' in the last path component counts, and not as its
// first character: "C:\Tools\velmo.exe" gives "C:\Tools\velmo.ini",
// "/opt/velmo/velmo" gives "/opt/velmo/velmo.ini", "/opt/v.1/velmo" gives
// "/opt/v.1/velmo.ini". Both '\' and '/' separate components. A null path
// counts as "", a null ext appends nothing.
CMyStr ChangeExtension(const char* path, const char* ext);
