// Times as the views, the players and the Select box write and read them:
// samples as milliseconds, m:ss.mmm, and a time typed by the user.
#pragma once

enum { SAMPLE_RATE = 11025 };

// The milliseconds nearest to the start of sample s (s / 11025 s, rounded).
long long samples_to_ms(long long s);
// ms as m:ss.mmm, or h:mm:ss.mmm from one hour on, into out (size bytes).
// A negative ms writes "0:00.000".
void format_time(char* out, int size, long long ms);
// ms to the nearest tenth of a second as m:ss.t, or h:mm:ss.t from one hour
// on (how the questions name an amount of sound), into out (size bytes).
void format_tenths(char* out, int size, long long ms);
// Reads a time typed by the user: m:ss.mmm, h:mm:ss.mmm or plain seconds
// (41.5), with up to nine decimals, spaces around it allowed. Gives the
// nearest sample in *samples and true; false for text that is no time,
// leaving *samples unchanged.
bool parse_time(const char* text, long long* samples);
