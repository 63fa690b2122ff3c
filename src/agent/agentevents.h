// Where the agent reports what users must know about: accepted and refused
// updates, holds and back-offs, a LASTIP that could not be stored, profile
// and host-list faults, and no address found. Each report is one line of
// text with an event identifier and an event-log type. The service sends
// them to the event log (syslog on Linux); the console modes write them to
// standard error (never standard output, which keeps its own lines).
#pragma once
#include "cmystr.h"
#include "platform.h"

// Event identifiers; they are the message identifiers of the message table
// compiled into the Windows program (src/service/velmomsg.mc), whose texts
// are the report line itself (%1).
enum AgentEventId : DWORD {
    kEventUpdateAccepted = 100,
    kEventUpdateRefused = 101,
    kEventHoldStarted = 102,
    kEventBackOffStarted = 103,
    kEventLastIpNotStored = 104,
    kEventProfileFault = 105,
    kEventHostListFault = 106,
    kEventNoAddress = 107,
};

typedef void (*AgentEventSink)(DWORD id, WORD type, const char* text);

// The sink that takes reports; null (the start) writes them to standard
// error as "velmo: <text>".
void SetAgentEventSink(AgentEventSink sink);
// Console lines (a held entry's line each pass) go to standard error while
// on (the start); the service turns them off.
void SetAgentConsole(int on);

// One report to the sink.
void AgentReport(DWORD id, WORD type, const CMyStr& text);
// One line for the console only.
void AgentConsoleLine(const CMyStr& text);

// The process's memory of conditions already reported, so that each is
// reported once when it begins rather than every pass. Begins returns 1
// when key was not in state (and puts it there); Ends forgets key.
int AgentConditionBegins(const CMyStr& key, const CMyStr& state);
void AgentConditionEnds(const CMyStr& key);
// Forgets every condition (tests, and a new service run).
void AgentForgetConditions();
