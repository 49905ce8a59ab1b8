// Text helpers of the queue protocol shared by the daemon and its clients:
// fixed-width field comparison and cleaning, short pauses, file paths.
#pragma once

#include <span>

// Compares n characters case-insensitively. Characters that are not letters,
// digits or punctuation marks (blanks, control characters, zero bytes) compare
// equal to each other and below all others. A zero byte ends a text: the
// positions after it read as zero bytes. Returns <0, 0 or >0.
int xiPQD__StrCmp(const char* a, const char* b, int n);

// Copies up to n characters of src into dst (dst null: works on src in place,
// which must then be writable), keeps the leading run of letters, digits and
// punctuation marks, and fills from there to the n-th byte with fill. Returns
// the text worked on.
char* xpcPQD__StrGCln(char* dst, const char* src, int n, int fill);

// Copies up to n characters of src into dst (or in place) and fills from the
// terminator (or from the n-th byte when there is none) to the n-th byte with
// fill. Returns the text worked on.
char* xpcPQD__StrNCln(char* dst, const char* src, int n, int fill);

// Copies up to n characters of src into dst (or in place) and terminates the
// text at its first character that is not a letter, digit or punctuation mark;
// a text without one is terminated at its n-th character, so nothing is
// written beyond n bytes. Returns the text worked on.
char* xpcPQD__StrTrm(char* dst, const char* src, int n);

// Pauses the given number of milliseconds.
void xvPQD_delay(int milliseconds);

// Forms a file path from a directory and a file name with the file interface
// (type 5000 adds no extension) into spec, terminated. Returns the file
// interface's status (0 or negative); -1 when spec is too small.
int PQD__assemble_fspec_xi(const char* directory, const char* name, std::span<char> spec,
                           int type = 5000);
