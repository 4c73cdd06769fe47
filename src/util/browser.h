// Launching the default web browser: its open command comes from the class registered for ".html".
#pragma once

#include <cstddef>

constexpr size_t kRegistryValueSize = 512;

// Fills command (at least kRegistryValueSize bytes) with the browser's open command, or leaves it
// empty when there is none.
void ReadBrowserCommand(char *command);

// Keeps only the program part of command (quotes kept), in place. 1 when there is one, else 0.
int CutCommandToProgram(char *command);

// True when text ends in a lead byte without its trail byte: the program's own split would take
// the closing quote for the trail byte, and the argument would run on past it.
bool EndsInLoneLeadByte(const char *text);

// The room WriteQuotedArgument needs for text, its NUL included.
size_t QuotedArgumentRoom(const char *text);

// Writes text at out as exactly one argument of a command line, quoted and escaped by the Windows
// rules, double-byte characters whole; returns the end (where the NUL was written).
char *WriteQuotedArgument(char *out, const char *text);
