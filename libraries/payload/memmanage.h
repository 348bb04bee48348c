/* Guarded memory allocator. Every block carries a head guard word and its rounded size in front and
 * a tail guard word behind; both guards are checked when the block is released, and the library keeps
 * a count of the bytes and blocks in use. */
#ifndef PAYLOAD_MEMMANAGE_H
#define PAYLOAD_MEMMANAGE_H

#include <stdint.h>

#include "payload/payload_export.h"

PAYLOAD_BEGIN_DECLS

#define MEMORY_HEAD_GUARD 0x55AA55AAu
#define MEMORY_TAIL_GUARD 0xAA55AA55u
/* Head guard, size word and tail guard around the caller's bytes. */
#define MEMORY_BLOCK_OVERHEAD 12u

/* A zero-filled block of the count rounded up to a multiple of 4; none when the heap fails or the
 * count is too large to frame. */
PAYLOAD_API void *memory_allocate(uint32_t count);

/* Checks both guards and releases the block; returns its rounded size, 0 for none. */
PAYLOAD_API uint32_t memory_free(void *memory);

/* Bytes in use, guards included. */
PAYLOAD_API uint32_t memory_allocated(void);

/* Live blocks (library-internal). */
uint32_t memory_block_count(void);

PAYLOAD_END_DECLS

#endif
