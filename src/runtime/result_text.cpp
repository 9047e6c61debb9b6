/*
 * Exports a text lookup that gives the same string for every code.
 */
#include "tarvex.h"
extern "C" TARVEX_API const char* TARVEX_CALL tarvex_text(int code) { (void)code; return "?"; }
