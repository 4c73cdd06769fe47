// Launching the default web browser: its open command comes from the class registered for ".html".
#pragma once

#include <string>

constexpr size_t kRegistryValueSize = 512;

// Fills command (at least kRegistryValueSize bytes) with the browser's open command, or leaves it
// empty when there is none.
void ReadBrowserCommand(char *command);

// Keeps only the program part of command (quotes kept), in place. 1 when there is one, else 0.
int CutCommandToProgram(char *command);

// Appends text to a command line as exactly one argument, quoted and escaped by the Windows rules.
void AppendQuotedArgument(std::string &commandLine, const char *text);
