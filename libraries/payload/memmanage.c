#include "payload/memmanage.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "platform/crtassert.h"

/* The report names the library's own source and the lines that hold its two checks. */
#define MEMMANAGE_SOURCE "libraries\\payload\\memmanage"
#define HEAD_EXPRESSION "*(long*)mem == 0x55AA55AA"
#define TAIL_EXPRESSION "*(long*)(mem + sizeof(long) + 4 + bytes) == 0xAA55AA55"
#define HEAD_LINE 46
#define TAIL_LINE 47

static atomic_uint_least32_t bytes_in_use;
static atomic_uint_least32_t blocks_in_use;

static uint32_t load_word(const unsigned char *at)
{
    uint32_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

static void store_word(unsigned char *at, uint32_t word)
{
    memcpy(at, &word, sizeof word);
}

void *memory_allocate(uint32_t count)
{
    /* Rounding and framing must not wrap into a tiny block. */
    if (count > UINT32_MAX - 3u - MEMORY_BLOCK_OVERHEAD)
        return NULL;
    uint32_t size = (count + 3u) & ~3u;
    unsigned char *block = malloc((size_t)size + MEMORY_BLOCK_OVERHEAD);
    if (!block)
        return NULL;
    store_word(block, MEMORY_HEAD_GUARD);
    store_word(block + 4, size);
    memset(block + 8, 0, size);
    store_word(block + 8 + size, MEMORY_TAIL_GUARD);
    atomic_fetch_add(&bytes_in_use, size + MEMORY_BLOCK_OVERHEAD);
    atomic_fetch_add(&blocks_in_use, 1);
    return block + 8;
}

uint32_t memory_free(void *memory)
{
    if (!memory)
        return 0;
    unsigned char *block = (unsigned char *)memory - 8;
    if (load_word(block) != MEMORY_HEAD_GUARD) {
        /* The size word behind a broken head guard cannot be trusted, and neither can the block:
         * report it and leave it alone rather than hand the heap a pointer it may not own. */
        crt_assert_report(HEAD_EXPRESSION, MEMMANAGE_SOURCE, HEAD_LINE);
        return 0;
    }
    uint32_t size = load_word(block + 4);
    if (load_word(block + 8 + size) != MEMORY_TAIL_GUARD)
        crt_assert_report(TAIL_EXPRESSION, MEMMANAGE_SOURCE, TAIL_LINE);
    free(block);
    atomic_fetch_sub(&bytes_in_use, size + MEMORY_BLOCK_OVERHEAD);
    atomic_fetch_sub(&blocks_in_use, 1);
    return size;
}

uint32_t memory_allocated(void)
{
    return atomic_load(&bytes_in_use);
}

uint32_t memory_block_count(void)
{
    return atomic_load(&blocks_in_use);
}
