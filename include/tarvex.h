/* Placeholder until the public interface is written. */
#ifndef TARVEX_H
#define TARVEX_H
#if defined(_WIN32)
#  define TARVEX_CALL __stdcall
#  if defined(TARVEX_BUILDING)
#    define TARVEX_API __declspec(dllexport)
#  else
#    define TARVEX_API __declspec(dllimport)
#  endif
#else
#  define TARVEX_CALL
#  define TARVEX_API __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
extern "C" {
#endif
TARVEX_API const char* TARVEX_CALL tarvex_text(int code);
#ifdef __cplusplus
}
#endif
#endif
