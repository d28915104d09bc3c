#pragma once
// The libraries' diagnostic lines: what the play engine and the record
// readers say about their work (a decoder or a sound stream opened, a file's
// time range, a frame dropped). They are off unless asked for, so a user's
// terminal stays quiet; a run that wants them sets the environment variable
// WJ_DIAG to 1 before the first line would be printed. Failures are not
// diagnostics: they are printed whatever the switch says.

// Whether the diagnostic lines are on (read once, on first use).
bool wj_diag_enabled();

// Prints a diagnostic line to standard output when the switch is on.
void wj_diag_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
