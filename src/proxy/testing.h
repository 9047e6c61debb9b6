// Test-only hooks of proxy support; never exported.
#ifndef TARVEX_PROXY_TESTING_H
#define TARVEX_PROXY_TESTING_H

#include "platform/platform.h"

// Runs the Negotiate, Kerberos and NTLM schemes over another security
// support provider table (NULL: the platform's own again), so that tests
// can script a package's answers.
void sspi_set_table(const os_sspi_table* table);

#endif
