// The posix chain engine's store of the root bundle, kept between checks.
#ifndef TARVEX_PLATFORM_POSIX_CHAIN_ENGINE_CACHE_H
#define TARVEX_PLATFORM_POSIX_CHAIN_ENGINE_CACHE_H

// Frees the kept store; the next check reads the bundle again. Called when
// the shared library is unloaded.
void chain_engine_cache_free(void);

#endif
