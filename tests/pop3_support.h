// Pieces shared by the POP3 tests: scripted sessions on the fixed port and returned-block helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "inetcall.h"
#include "kit/server.h"
#include "support.h"

namespace pop3test {

#define POP3_NEEDS_TEST_NETWORK() \
    if (!InTestNetwork()) GTEST_SKIP() << "needs port 110 of the test network (tests/run-in-netns.sh)"

// The greeting and a login of user "u" with password "p", then the steps, then a silent wait.
inline std::vector<kit::Step> LoggedIn(std::vector<kit::Step> steps) {
    std::vector<kit::Step> script = {kit::Send("+OK ready\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"),
                                     kit::ExpectLine("PASS p"), kit::Send("+OK logged in\r\n")};
    script.insert(script.end(), steps.begin(), steps.end());
    script.push_back(kit::WaitForClose());
    return script;
}

inline kit::Options OnPop3Port() {
    kit::Options options;
    options.port = 110;
    return options;
}

// The steps of an orderly end: QUIT and its answer.
inline std::vector<kit::Step> Quit() { return {kit::ExpectLine("QUIT"), kit::Send("+OK bye\r\n")}; }

// A returned text as a string (null as "<null>"), given back to the library.
inline std::string Take(char *&block) {
    std::string text = block ? std::string(block) : "<null>";
    if (block) InetFreeMemory(block);
    block = nullptr;
    return text;
}

}  // namespace pop3test
