// Platform extensions for the seh area, implemented for Windows in
// win/ and for POSIX in posix/: the handler of fatal faults, the walk over
// the faulting thread's frames, the executable's image in memory, and a
// child process run to its end (for programs that watch another one fail).
#pragma once
#include "platform.h"

#include <cstdint>

// Called on the faulting thread (on Windows on a helper thread that stands
// in for it) with the information of a fatal fault.
typedef void (*FaultCallback)(EXCEPTION_POINTERS* info);

// Makes callback the process's handler of fatal faults: an access
// violation, a division by zero, an illegal instruction, a stack overflow,
// ... When it returns, the platform ends the process as it would have
// without it:
// - Windows: the unhandled-exception filter. The callback runs on a helper
//   thread (so that a stack overflow leaves it room and a hang in it cannot
//   keep the process alive: it gets at most 10 seconds), then the filter
//   that was there before decides, and at last the system's own handling.
//   The calling thread keeps 64 KiB of stack back for the dispatch of a
//   stack overflow.
// - POSIX: handlers of SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate
//   stack (set up for every thread that calls this function). The signal
//   is named with the matching exception code: SIGSEGV EXCEPTION_ACCESS_VIOLATION (or
//   EXCEPTION_STACK_OVERFLOW when the fault lies at the stack pointer),
//   SIGFPE by its cause (integer division by zero, integer overflow, the
//   floating-point codes), SIGILL EXCEPTION_ILLEGAL_INSTRUCTION (privileged
//   ones EXCEPTION_PRIV_INSTRUCTION), SIGBUS EXCEPTION_DATATYPE_MISALIGNMENT
//   for a misaligned access and EXCEPTION_IN_PAGE_ERROR for a page that
//   cannot be brought in (a mapped file cut short, ...). After the callback
//   the handlers in place before are restored and the fault is delivered to
//   them again; the callback gets at most 10 seconds (SIGALRM ends it).
// Calling it again replaces the callback and prepares the calling thread
// (its stack overflow reserve, its alternate stack) as well.
// Only the first fault of the process reaches the callback; a fault inside
// the callback goes the platform's way at once. Returns 1, or 0 when the
// handler could not be installed.
int InstallFaultHandler(FaultCallback callback);
// Puts back the fault handling that was in place before (the calling
// thread's alternate stack included).
void RemoveFaultHandler();

// 1 when a stack overflow of the thread that installed the fault handler
// reaches the callback. 0 where the system ends such a thread before any
// handler runs (Windows programs under Wine).
int StackOverflowReachesHandler();

// The frames of the faulting thread, innermost first: frames[0] is the
// exception address, each further entry the return address into the
// caller, at most max entries. Returns the number of entries: 0 when the
// exception address is null, 1 when there is no context to walk from
// (ContextRecord null). On POSIX the walk runs on the faulting thread, so
// it is called from the fault callback.
int WalkFaultFrames(const EXCEPTION_POINTERS* info, uintptr_t* frames, int max);

// Where the executable's image lies in memory: *base is the address at
// which the image's lowest page was loaded, *size the image's extent.
// The linker's addresses of the image are run-time addresses minus *base
// plus the image's preferred load address. Returns 1, or 0 when unknown.
int GetExecutableImage(uintptr_t* base, uintptr_t* size);

// Runs program with the given arguments (no command interpreter), its
// standard handles inherited, and waits at most timeoutMs milliseconds for
// its end. Returns 1 with *exitCode set: the exit code (Windows: for a
// process ended by an exception its exception code), on POSIX 128 + the
// signal number for a child ended by a signal. Returns 0 when the program
// could not be started or did not end in time (it is killed then).
int RunChildProcess(const char* program, const char* const* args, int argCount,
                    DWORD timeoutMs, DWORD* exitCode);
