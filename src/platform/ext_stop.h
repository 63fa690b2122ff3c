// The process-wide stop request: set by the service's control handler (or the
// console's, under "-debug"), looked at by every wait of a pass, so that a
// stop is honoured within a fraction of a second wherever the pass is.
#pragma once

// Sets (nonzero) or clears (0) the stop request.
void PlatformSetStopRequest(int requested);
// Nonzero while a stop is requested.
int PlatformStopRequested();
// Waits up to milliseconds (0 or less: not at all), in short slices that look
// at the stop request. 1 when the time ran out, 0 when a stop cut it short.
int PlatformStopWait(int milliseconds);
// The longest slice any wait of a pass spends without looking at the stop
// request, in milliseconds.
const int kPlatformStopSliceMs = 200;
