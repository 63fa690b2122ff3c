// One pass over the host list of the profile, and the service interval.
#pragma once

// One pass: the number of host entries whose update was accepted.
int RunHostList(int argc, char** argv);
// TIMEOUT of section SERVICE in whole seconds; 60 when it is missing, not a
// number, 0, or too large (or negative) for a 32-bit millisecond wait.
int ReadServiceTimeout(char** argv);
class CProfile;
// What kept the profile's file from being read: 0 none, 1 missing,
// 2 unreadable, 3 larger than 4 MiB.
int ProfileFault(CProfile* profile);
