// Exceptions and crash trace: a fault of the processor (access violation,
// division by zero, stack overflow, ...) becomes a CError that names the
// exception, maps it onto the general code table, records its details and
// carries the call stack of the faulting thread, each frame resolved to a
// function and object file through the map file beside the executable.
//
// The call stack is the CError's location text: one entry per frame,
// separated by CR LF, innermost first. An entry is the frame's address as
// hexadecimal digits (zero-filled to the width of a pointer: 16 digits on
// 64-bit builds), then ": ", the symbol and " (<library:object>)" when the
// map names it, else the bare address. Addresses inside the executable are
// given as the linker's addresses (the run-time address minus the image's
// load base plus the map's preferred load address); other addresses, and
// all addresses when there is no map file, as they are at run time.
#pragma once
#include "platform.h"
#include "error.h"

#include <cstdint>
#include <cstdio>

class CLogFile;

// The translator for a thread's structured exceptions: builds a CError from
// the exception information and throws it by value.
[[noreturn]] void TranslateException(unsigned int exceptionCode, EXCEPTION_POINTERS* info);

// Makes a crash of the process write the error report block of the fault
// to the crash log (SetCrashLog) before the process ends the way the
// platform ends it: a fault of the processor, and an error object that no
// code catches. Call once at start-up; calling again does no harm. Returns
// 1, or 0 when the platform's fault handler could not be installed.
int InstallCrashHandler();
// The log that a crash writes its report block to; null: none (the
// default). The caller keeps the log alive until it sets another one or
// null.
void SetCrashLog(CLogFile* log);
CLogFile* GetCrashLog();
// What the crash handler does with a fault: the CError of the fault, its
// report block written to the crash log (nothing without a crash log).
void WriteCrashReport(EXCEPTION_POINTERS* info);

// ----- steps of the translation (the CError constructor runs them) -----

// Fills the exception fields, the description, the general code and the
// call stack of error from error.exceptionPointers (nothing when null).
void FillFromException(CError& error);
// Description and general code of the exception code (see the table in
// exception.cpp). Returns 1 when the table maps the code onto a general
// code, else 0; an unlisted code empties the description and leaves
// genCode as it is.
int SetExceptionText(CError& error, DWORD exceptionCode);
// The call stack of the fault into error.location.
void BuildCallStack(CError& error);
// The map file beside the executable, open for reading; null when missing.
FILE* OpenMapFile();
// The map file of the module at modulePath: the path with ".map" in place
// of the file name's extension (appended when it has none).
FILE* OpenMapFileOf(const char* modulePath);
// The preferred load address written in the map (0 when it names none).
uintptr_t ReadPreferredLoadAddress(FILE* map);
// One frame: its address (in the map's address space) formatted, looked up
// in map (may be null) and appended to error.location.
void AppendStackAddress(CError& error, FILE* map, uintptr_t address);
// The address as stack entries show it: zero-filled lowercase hexadecimal,
// two digits per byte of a pointer. out holds at least
// STACK_ADDRESS_TEXT_SIZE characters.
const int STACK_ADDRESS_TEXT_SIZE = (int)(sizeof(void*) * 2 + 1);
void FormatStackAddress(uintptr_t address, char* out);
// Looks addressText up in the public symbol table of the map and appends
// the symbol that holds it. Returns 1 when the table has a symbol above the
// address (also when the address lies below the first symbol: then nothing
// is appended), 0 when not found.
int FindInMap(CError& error, FILE* map, const char* addressText);
// Appends one entry: with a map line its symbol (third word from the end)
// and its library and object file (last word), without one the bare
// address. A new entry is preceded by CR LF unless it is the first.
void AppendStackLine(CError& error, const char* mapLine, const char* addressText);
// The n-th word (n from 1) counted from the end of line into out (at most
// outSize - 1 characters). Words are separated by blanks, line feeds and
// the end; single characters do not count; the first word counts only
// when the line begins with a blank. Returns 1, or 0 (out empty) when the
// line has fewer words.
int WordFromEnd(const char* line, int n, char* out, int outSize);
