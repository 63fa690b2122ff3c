// How a provider's answer to an update request is judged, and the two keys
// that keep the outcome in the host section between passes and restarts:
//
//   HOLD   set after a fatal answer; no update request is sent for the entry
//          until the key is deleted (or emptied) or the update URLs change.
//          Value: "<local time> urls <fingerprint> answer <status> <line>",
//          e.g. "2026-12-13 04:15:00 urls 5f3a9c21 answer 401 badauth".
//   RETRY  the time after which the next update request may be sent, after
//          provider trouble or a refused answer. Value: "<local time>
//          (<seconds since 1970>) pause <seconds> s answer <status> <line>",
//          e.g. "2026-12-13 04:45:00 (1797136500) pause 1800 s answer 200 911".
#pragma once
#include "cmystr.h"

#include <ctime>

class CProfile;

enum AnswerKind {
    kAnswerNone = 0,   // no answer at all (status 0) or no request (-1)
    kAnswerAccepted,   // "good" or "nochg"
    kAnswerFatal,      // the entry is held until the user acts
    kAnswerTrouble,    // the provider has trouble: long back-off
    kAnswerRefused     // any other refusal: short back-off
};

struct AnswerVerdict {
    int kind;
    CMyStr summary;       // "<status> <first line of the body>", printable
    const char* meaning;  // one line of what it means (never null)
};

// Judges an update answer. sentAddress is the address the request carried.
AnswerVerdict JudgeAnswer(int status, const CMyStr& body, const CMyStr& sentAddress);

// Pauses: the first one after trouble or a refusal in a row, and the caps.
const int kTroublePauseFirst = 1800;
const int kTroublePauseMax = 86400;
const int kRefusedPauseFirst = 300;
const int kRefusedPauseMax = 3600;
// The pause after an answer of kind, given the pause that came before it in
// the same run of refusals (-1: none came before). A first plain refusal
// gives 0: the next pass tries again.
int NextPause(int kind, int previousPause);

// A short hash (8 hex digits) of the texts of update, update1, ... of the
// section: it changes whenever one of those URLs changes.
CMyStr UpdateUrlFingerprint(CProfile* profile, const char* section);

CMyStr FormatHold(time_t now, const CMyStr& fingerprint, const CMyStr& summary);
// The fingerprint stored in a HOLD value ("" when there is none).
CMyStr HoldFingerprint(const CMyStr& value);
// The time the hold was set, as written ("" when not readable).
CMyStr HoldTimeText(const CMyStr& value);
// What follows "answer " in a HOLD or RETRY value.
CMyStr StoredAnswer(const CMyStr& value);

CMyStr FormatRetry(time_t until, int pause, const CMyStr& summary);
// 1 when value is a RETRY value; fills until and pause.
int ParseRetry(const CMyStr& value, time_t* until, int* pause);
// Local time text "%Y-%m-%d %H:%M:%S".
CMyStr LocalTimeText(time_t t);

// The agent's clock: the system's time unless a test set another source.
time_t AgentNow();
void SetAgentClock(time_t (*source)());

// The URL with the password of a user:password@ part replaced by "*****".
CMyStr MaskPassword(const CMyStr& url);
