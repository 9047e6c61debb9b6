// A security support provider table whose packages answer from a script,
// so that tests can drive the Negotiate, Kerberos and NTLM rows through
// every status a package may give.
#ifndef TARVEX_TEST_SCRIPTED_PACKAGE_H
#define TARVEX_TEST_SCRIPTED_PACKAGE_H

#include <string>
#include <vector>

#include "platform/platform.h"

struct ScriptedAnswer {
    u32 status;
    std::string token;  // the output token the package writes
};

struct ScriptedPackages {
    // Packages whose information query fails, and whose credentials cannot
    // be acquired ("Negotiate", "Kerberos", "NTLM").
    std::vector<std::string> missing;
    std::vector<std::string> no_credentials;
    // Answers of initialize_context in call order, for every package; once
    // used up, every further call continues with the token "more".
    std::vector<ScriptedAnswer> answers;
    // What the calls saw.
    std::vector<std::string> inputs;      // the input token, "" for none
    std::vector<std::string> packages;    // the package of each call's credentials
    std::vector<std::string> targets;     // the target name of each call
    std::vector<std::string> identities;  // "domain|user|password" or "(process user)"
    // When set, every initialize_context waits for it first (one set lets
    // one call through), as a package waiting for its KDC would.
    os_event* gate = nullptr;
    int completes = 0;
    int open_contexts = 0;
    int open_credentials = 0;
};

// Installs the scripted table over the given script (NULL: the platform's
// own table again).
void scripted_packages_install(ScriptedPackages* script);

#endif
