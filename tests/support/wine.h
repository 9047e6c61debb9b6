// Whether the test runs under wine, whose Winsock lacks a few requests of
// the real system (SIO_ROUTING_INTERFACE_CHANGE answers WSAEOPNOTSUPP).
#ifndef TARVEX_TEST_WINE_H
#define TARVEX_TEST_WINE_H

// true on Windows when ntdll is wine's (it exports wine_get_version).
bool running_under_wine();

#endif
