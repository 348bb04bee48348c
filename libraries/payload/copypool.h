/* Copying file data between descriptors, on a few worker threads (library-internal).
 *
 * The caller submits one job per file: a copy between two descriptors that it opened, or, with
 * open_in, a copy from a file that the worker opens itself by path, so that the opening of many
 * small files is spread over the workers too (or only looked up, to size them first). The workers
 * make no other system call but for opening or looking up such inputs, the pipe and the buffer
 * that each takes at its start (the buffer from the heap), and take nothing from the guarded
 * allocator, whose counters belong to the caller. Jobs finish in any order but are handed back in
 * the order they were submitted, so that the caller reports their results in its own order.
 *
 * Copies of less than 16 KiB that the caller opened go to the first worker alone (started for them
 * when none runs): the caller, which opens those files itself, opens the next files while it copies
 * and closes them. A sleeping worker is woken for small copies only once a batch of them waits (or
 * the caller waits for one), and claims the batch at once, so waking it costs once a batch, not once
 * a file. Small copies whose inputs the workers open are spread over every worker. A worker that
 * claims a small copy claims with it the small copies queued right behind it that write the same
 * output back to back, reads them into its buffer and writes them with one call; one such write
 * at a time, under a lock of the pool's own, as writers of one file take its lock in the kernel in
 * turn anyway and would spin there while they wait. A small copy is one read and one write through
 * a buffer, a larger one goes through the pipe.
 *
 * Use: copy_pool_start, then for each file copy_pool_submit (after copy_pool_take has made room when
 * copy_pool_full says so), and copy_pool_take until it gives nothing; copy_pool_stop at the end. A
 * pool of one thread has no workers: each job runs in the caller when it is submitted. */
#ifndef PAYLOAD_COPYPOOL_H
#define PAYLOAD_COPYPOOL_H

#include <stdint.h>
#include <sys/types.h>

#include "payload/payload_export.h"

PAYLOAD_BEGIN_DECLS

typedef struct copy_job
{
    /* Set by the caller. */
    int in, out;
    uint64_t in_offset, out_offset;
    uint64_t count; /* bytes to copy; the copy stops early at the end of the input */
    int close_in;   /* close the input after the copy */
    int close_out;  /* close the output after the copy */
    dev_t device;   /* the output file's identity, for copy_pool_writes */
    ino_t inode;
    void *record; /* the caller's, handed back untouched */
    char *path;
    /* Called with the bytes copied after each piece of at most COPY_WATCH_PIECE bytes (0 before the
     * copy begins), on whichever thread copies; a non-zero answer ends the copy there with error
     * ECANCELED. None: the copy runs whole. */
    int (*watch)(void *context, uint64_t bytes);
    void *watch_context;
    /* The worker opens path itself (read-only, refusing what is no regular file) instead of taking
     * in, copies from its start only when the file still holds count bytes, and closes it:
     * COPY_OPEN_PATH opens path as it stands, COPY_OPEN_AT relative to the directory descriptor
     * directory (AT_FDCWD: the working directory), which must stay open until the job is taken
     * back, so that the system looks up only what lies below it. 0: the caller gave in. */
    int open_in;
    int directory;
    /* With open_in: the worker only looks the file up (without opening it) and gives its size and
     * mode, or open_error; nothing is copied. A path of none is answered ENOENT at once. Sizing many
     * small files before their copies is spread over the workers so. */
    int size_only;
    /* Set by the copy. */
    uint64_t copied;
    int error;        /* errno of the failed copy, 0 when it did not fail */
    int write_failed; /* the failure was on the output side */
    int close_error;  /* errno of a failed close of the output, else 0 */
    int open_error;   /* with open_in: errno of the failed open (or look-up), else 0 */
    uint64_t size;    /* with open_in: the size of the file opened (not copied unless it is count) */
    uint32_t mode;    /* with open_in: the mode of the file opened */
} copy_job;

/* How a job's input is opened (open_in). */
#define COPY_OPEN_PATH 1
#define COPY_OPEN_AT 2

typedef struct copy_pool copy_pool;

/* What one thread copies with: a pipe of its own to splice through (-1 when it has none), and a
 * buffer for files that the kernel cannot copy between (none: one from the guarded allocator, for
 * the calling thread only). */
typedef struct copy_means
{
    int pipe[2];
    unsigned char *buffer;
    size_t buffer_size;
} copy_means;

/* Opens the pipe (none when the system refuses one of a useful size); close it with
 * copy_means_close. */
void copy_means_open(copy_means *means, unsigned char *buffer, size_t buffer_size);
void copy_means_close(copy_means *means);

/* The most that a watched copy moves between two calls of its watch. */
#define COPY_WATCH_PIECE (1u << 20)

/* Copies count bytes (UINT64_MAX: to the end of the input) at explicit offsets and advances both:
 * spliced through the means' pipe where there is one, else by the kernel's copy, else through the
 * buffer (means none: the kernel's copy, and a buffer from the guarded allocator). With a watch,
 * in pieces of at most COPY_WATCH_PIECE bytes, each reported to it (and 0 before the first); a
 * non-zero answer stops the copy with errno ECANCELED. 0, or -1 with errno set and *write_failed
 * telling which side failed. */
int copy_range(int in, uint64_t *in_offset, int out, uint64_t *out_offset, uint64_t count, uint64_t *copied,
               int *write_failed, copy_means *means, int (*watch)(void *context, uint64_t bytes), void *watch_context);

/* The threads a pool gets when the caller has no preference: one per core the process may run on,
 * at most 8; one on a single core. */
uint32_t copy_pool_default_threads(void);
/* Forces the thread count of every pool started afterwards (tests and benchmarks compare one thread
 * with many); 0 goes back to copy_pool_default_threads. */
void copy_pool_force_threads(uint32_t threads);
/* The thread count that the next pool gets. */
uint32_t copy_pool_threads(void);

/* A pool of at most the given thread count (0: copy_pool_threads()), never more than jobs needs:
 * the number of jobs the caller means to submit. Workers are started as jobs come that need them;
 * without threads the caller copies, so the pool never fails but for memory: none then. */
copy_pool *copy_pool_start(uint32_t threads, uint64_t jobs);
/* Waits for every job still running, hands nothing back, and frees the pool. */
void copy_pool_stop(copy_pool *pool);

/* Whether jobs may run beside the caller (else each runs when it is submitted). */
int copy_pool_parallel(const copy_pool *pool);
/* Whether a job must be taken back before the next can be submitted. */
int copy_pool_full(const copy_pool *pool);
/* Queues a copy of the job; the pool must not be full. */
void copy_pool_submit(copy_pool *pool, const copy_job *job);
/* Hands back the oldest job once it has finished: waits for it when asked, else gives 0 while it
 * still runs. 0 when no job is left. */
int copy_pool_take(copy_pool *pool, copy_job *job, int wait);
/* Whether a job not taken back yet writes the file of that identity. */
int copy_pool_writes(const copy_pool *pool, dev_t device, ino_t inode);

PAYLOAD_END_DECLS

#endif
