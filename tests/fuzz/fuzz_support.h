// Helpers shared by the fuzz targets: a check that stops the run with a
// message, and a byte source that hands out the control bytes at the front
// of an input.
#ifndef TARVEX_TESTS_FUZZ_SUPPORT_H
#define TARVEX_TESTS_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(cond)                                                                           \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);                 \
      abort();                                                                                     \
    }                                                                                              \
  } while (0)

// Reads control values from the front of an input; past its end every
// value is 0.
struct fuzz_bytes {
    const uint8_t* data;
    size_t size;
    size_t pos;

    fuzz_bytes(const uint8_t* d, size_t n) : data(d), size(n), pos(0) {}
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u16() { return (uint32_t)byte() | ((uint32_t)byte() << 8); }
    size_t left() const { return size - pos; }
    // Up to n bytes as a range of the input.
    const uint8_t* take(size_t n, size_t* got) {
        if (n > left()) n = left();
        const uint8_t* at = data + pos;
        pos += n;
        *got = n;
        return at;
    }
};

// Piece lengths for feeding a stream in random splits: a small generator
// seeded from input bytes, so that a saved input replays the same splits.
struct fuzz_splits {
    uint32_t state;
    uint32_t max_piece;  // 0: the whole stream in one piece

    fuzz_splits(uint32_t seed, uint32_t max) : state(seed | 1), max_piece(max) {}
    size_t next(size_t remaining) {
        if (max_piece == 0) return remaining;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        size_t n = 1 + state % max_piece;
        return n < remaining ? n : remaining;
    }
};

#endif
