#define _GNU_SOURCE /* copy_file_range, splice, pipe2, F_SETPIPE_SZ, sched_getaffinity */
#include "payload/copypool.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "payload/memmanage.h"
#include "platform/crtfile.h"

#define CALLER_BUFFER_SIZE (1u << 20)
/* The pipe a thread splices through: the default most that any user may ask for. */
#define PIPE_SIZE (1u << 20)
/* A worker copies through a buffer of its own when the kernel cannot copy for it. The heap gives it
 * untouched pages, which cost no memory until they are used; the guarded allocator is the caller's. */
#define WORKER_BUFFER_SIZE (1u << 20)
#define WORKER_SMALL_BUFFER_SIZE 4096u
#define MOST_THREADS 8u
/* A copy smaller than this is one read and one write through a buffer; a larger one is worth the
 * pipe. */
#define INLINE_LIMIT (16u << 10)
/* Jobs the caller may run ahead of the workers, per thread. */
#define JOBS_PER_THREAD 128u
/* Small copies that a worker claims at once: when they write one output back to back, one write of
 * up to 64 of them takes the output's lock once where every worker writing each file on its own
 * fought over it; otherwise a batch that one wake-up pays for. Half the ring's share of a thread,
 * so that it still holds a run for every worker. */
#define GATHER_JOBS 64u

void copy_means_open(copy_means *means, unsigned char *buffer, size_t buffer_size)
{
    means->buffer = buffer;
    means->buffer_size = buffer_size;
    if (pipe2(means->pipe, O_CLOEXEC) != 0) {
        means->pipe[0] = means->pipe[1] = -1;
        return;
    }
    /* A pipe of the kernel's own size is what copy_file_range uses already. */
    if (fcntl(means->pipe[1], F_SETPIPE_SZ, (int)PIPE_SIZE) < (int)PIPE_SIZE)
        copy_means_close(means);
}

void copy_means_close(copy_means *means)
{
    for (int i = 0; i < 2; ++i)
        if (means->pipe[i] >= 0)
            close(means->pipe[i]);
    means->pipe[0] = means->pipe[1] = -1;
}

static int unsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ETXTBSY;
}

/* Splices up to chunk bytes through the pipe; *written receives the bytes written (0 at the end of
 * the input). 0, or -1 with errno set on failure: the pipe is closed then (what it held is dropped)
 * and the input offset stands behind the last byte written, so that another way of copying can go
 * on from there. Each write ends where a pipe's worth of the output does: the file system then
 * fills whole large pages instead of two halves of each page, which costs far more when the output
 * is not aligned with the input, as the files of a payload are not. */
static int splice_chunk(int in, loff_t *in_at, int out, loff_t *out_at, size_t chunk, copy_means *means,
                        int *write_failed, size_t *written)
{
    *written = 0;
    size_t head = PIPE_SIZE - (size_t)((uint64_t)*out_at % PIPE_SIZE);
    if (chunk > head)
        chunk = head;
    ssize_t got;
    do
        got = splice(in, in_at, means->pipe[1], NULL, chunk, SPLICE_F_MOVE);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        int error = errno;
        if (got < 0)
            copy_means_close(means);
        errno = error;
        return got < 0 ? -1 : 0;
    }
    while (*written < (size_t)got) {
        ssize_t moved = splice(means->pipe[0], NULL, out, out_at, (size_t)got - *written, SPLICE_F_MOVE);
        if (moved > 0) {
            *written += (size_t)moved;
        } else if (!(moved < 0 && errno == EINTR)) {
            int error = moved < 0 ? errno : EIO;
            *in_at -= (loff_t)((size_t)got - *written);
            copy_means_close(means);
            *write_failed = !unsupported(error);
            errno = error;
            return -1;
        }
    }
    return 0;
}

int copy_range(int in, uint64_t *in_offset, int out, uint64_t *out_offset, uint64_t count, uint64_t *copied,
               int *write_failed, copy_means *means, int (*watch)(void *context, uint64_t bytes), void *watch_context)
{
    unsigned char *allocated = NULL, *buffer = means ? means->buffer : NULL;
    size_t buffer_size = means ? means->buffer_size : 0;
    /* A small copy that the buffer holds is one read and one write: cheaper than setting up the
     * kernel's copy for a few pages. */
    enum {
        BY_SPLICE,
        BY_KERNEL,
        BY_BUFFER
    } way = count < INLINE_LIMIT && buffer && buffer_size >= count ? BY_BUFFER
            : means && means->pipe[0] >= 0                         ? BY_SPLICE
                                                                   : BY_KERNEL;
    int result = 0;
    loff_t in_at = (loff_t)*in_offset, out_at = (loff_t)*out_offset;
    *copied = 0;
    *write_failed = 0;
    uint64_t reported = 0; /* of *copied, told to the watch */
    const size_t most = watch ? COPY_WATCH_PIECE : (1u << 30);
    while (*copied < count) {
        if (watch) {
            const uint64_t news = *copied - reported;
            reported = *copied;
            if (watch(watch_context, news)) {
                errno = ECANCELED;
                result = -1;
                break;
            }
        }
        size_t chunk = count - *copied > most ? most : (size_t)(count - *copied);
        ssize_t moved;
        if (way == BY_SPLICE) {
            size_t written;
            int status = splice_chunk(in, &in_at, out, &out_at, chunk, means, write_failed, &written);
            *copied += written;
            if (status == 0 && written)
                continue;
            if (status != 0 && !*write_failed && unsupported(errno)) {
                way = BY_KERNEL; /* the files cannot be spliced: another way goes on */
                continue;
            }
            moved = status; /* 0: the end of the input; -1: a failure */
        } else if (way == BY_KERNEL) {
            moved = copy_file_range(in, &in_at, out, &out_at, chunk, 0);
            if (moved < 0 && (unsupported(errno) || errno == EBADF)) {
                way = BY_BUFFER;
                continue;
            }
            if (moved < 0)
                *write_failed = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
        } else {
            if (!buffer) {
                if (!(allocated = memory_allocate(CALLER_BUFFER_SIZE))) {
                    errno = ENOMEM;
                    result = -1;
                    break;
                }
                buffer = allocated;
                buffer_size = CALLER_BUFFER_SIZE;
            }
            moved = pread(in, buffer, chunk < buffer_size ? chunk : buffer_size, in_at);
            for (ssize_t done = 0; moved > 0 && done < moved;) {
                ssize_t put = pwrite(out, buffer + done, (size_t)(moved - done), out_at + done);
                if (put <= 0 && !(put < 0 && errno == EINTR)) {
                    if (put == 0)
                        errno = ENOSPC;
                    *write_failed = 1;
                    moved = -1;
                    break;
                }
                if (put > 0)
                    done += put;
            }
            if (moved > 0) {
                in_at += moved;
                out_at += moved;
            }
        }
        if (moved < 0) {
            if (errno == EINTR && !*write_failed)
                continue;
            result = -1;
            break;
        }
        if (moved == 0)
            break;
        *copied += (uint64_t)moved;
    }
    int error = errno;
    if (watch && *copied > reported)
        watch(watch_context, *copied - reported);
    memory_free(allocated);
    errno = error;
    *in_offset = (uint64_t)in_at;
    *out_offset = (uint64_t)out_at;
    return result;
}

/* ---- thread count ---- */

static atomic_uint forced_threads;

uint32_t copy_pool_default_threads(void)
{
    cpu_set_t cores;
    int count =
        sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : (int)sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1)
        return 1;
    return (uint32_t)count < MOST_THREADS ? (uint32_t)count : MOST_THREADS;
}

void copy_pool_force_threads(uint32_t threads)
{
    atomic_store(&forced_threads, threads);
}

uint32_t copy_pool_threads(void)
{
    uint32_t forced = atomic_load(&forced_threads);
    return forced ? forced : copy_pool_default_threads();
}

/* ---- the pool ---- */

typedef struct slot
{
    copy_job job;
    atomic_int done;
} slot;

/* Jobs live in a ring: those submitted and not taken back yet, from taken to submitted. Counters
 * only grow; a job's slot is its number modulo the ring's size. The caller alone submits and takes.
 * Jobs for the workers are queued by number too, and claimed under the lock; a job the caller made
 * itself is never queued. Nobody sleeps while there is work: a worker sleeps only when nothing is
 * left to claim, and the caller only when it waits for the oldest job; each side wakes the other
 * only when it sleeps. */
struct copy_pool
{
    slot *ring;
    uint64_t *queue;
    uint32_t size;
    uint64_t submitted, taken; /* the caller's */
    atomic_uint_fast64_t queued;
    uint64_t claimed; /* under the lock */
    pthread_mutex_t lock;
    /* Held while a gathered run is written: one run at a time goes to the output, and the workers
     * that wait sleep here instead of spinning on the output's lock in the kernel. */
    pthread_mutex_t write_lock;
    pthread_cond_t work; /* a job was queued, or the pool stops */
    pthread_cond_t done; /* the job the caller waits for finished */
    atomic_int idle;     /* workers asleep or about to sleep */
    atomic_int waiting;  /* the caller sleeps until the oldest job is done */
    int stopping;        /* under the lock */
    uint32_t most;       /* workers the pool may start */
    uint32_t workers;    /* started so far, the caller's */
    pthread_t *threads;
    copy_means caller; /* for the copies the caller makes; its pipe opened when first needed */
    int caller_tried;
    copy_means caller_small; /* for the small copies the caller makes: a buffer, no pipe */
    uint32_t unwoken;        /* small jobs queued since a worker was last woken, the caller's */
    unsigned char small_buffer[INLINE_LIMIT];
};

/* Opens the input of a job that asks for it: whether the copy may go on. When it may not, the job
 * is finished: the file could not be opened, or it no longer holds the bytes the caller counted. */
static int open_input(copy_job *job)
{
    if (!job->open_in)
        return 1;
    struct stat status;
    if (job->size_only) {
        const int directory = job->open_in == COPY_OPEN_AT ? job->directory : AT_FDCWD;
        if (!job->path || fstatat(directory, job->path, &status, 0) != 0) {
            job->open_error = job->path && errno ? errno : ENOENT;
            return 0;
        }
        job->size = (uint64_t)status.st_size;
        job->mode = (uint32_t)status.st_mode;
        return 0;
    }
    job->in = crt_open_regular_at(job->open_in == COPY_OPEN_AT ? job->directory : AT_FDCWD, job->path, &status);
    if (job->in < 0) {
        job->open_error = errno ? errno : EIO;
        return 0;
    }
    job->size = (uint64_t)status.st_size;
    job->mode = (uint32_t)status.st_mode;
    return job->size == job->count;
}

static void close_input(copy_job *job)
{
    if ((job->close_in || job->open_in) && job->in >= 0)
        close(job->in);
    if (job->open_in)
        job->in = -1;
}

static void run_job(copy_job *job, copy_means *means)
{
    copy_means direct;
    if (means && job->count < INLINE_LIMIT) {
        direct = *means;
        direct.pipe[0] = direct.pipe[1] = -1;
        means = &direct;
    }
    uint64_t in_offset = job->in_offset, out_offset = job->out_offset;
    if (open_input(job) && job->count &&
        copy_range(job->in, &in_offset, job->out, &out_offset, job->count, &job->copied, &job->write_failed, means,
                   job->watch, job->watch_context) != 0)
        job->error = errno ? errno : EIO;
    close_input(job);
    if (job->close_out && close(job->out) != 0)
        job->close_error = errno ? errno : EIO;
}

/* Whether a worker may read a job into its buffer with others and write them together. */
static int gatherable(const copy_job *job, const copy_means *means)
{
    return job->count < INLINE_LIMIT && !job->close_out && !job->size_only && means->buffer_size >= INLINE_LIMIT;
}

/* Runs small jobs that write one output back to back from the first job's offset on: each input
 * is read into the buffer, and the whole run written with one call under the pool's write lock. A
 * failed read or open leaves zeros in its place, and a failed write fails every job that had not
 * failed before. */
static void run_gathered(copy_pool *pool, copy_job **jobs, uint32_t count, copy_means *means)
{
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        copy_job *job = jobs[i];
        size_t done = 0;
        int opened = open_input(job);
        while (opened && done < job->count) {
            ssize_t got =
                pread(job->in, means->buffer + at + done, (size_t)job->count - done, (off_t)(job->in_offset + done));
            if (got > 0)
                done += (size_t)got;
            else if (got == 0 || errno != EINTR) {
                if (got < 0)
                    job->error = errno ? errno : EIO;
                break;
            }
        }
        job->copied = done;
        memset(means->buffer + at + done, 0, (size_t)job->count - done);
        close_input(job);
        at += (size_t)job->count;
    }
    pthread_mutex_lock(&pool->write_lock);
    for (size_t written = 0; written < at;) {
        ssize_t put =
            pwrite(jobs[0]->out, means->buffer + written, at - written, (off_t)(jobs[0]->out_offset + written));
        if (put > 0) {
            written += (size_t)put;
        } else if (!(put < 0 && errno == EINTR)) {
            int error = put < 0 && errno ? errno : ENOSPC;
            for (uint32_t i = 0; i < count; ++i) {
                if (jobs[i]->error || jobs[i]->open_error)
                    continue;
                jobs[i]->error = error;
                jobs[i]->write_failed = 1;
            }
            break;
        }
    }
    pthread_mutex_unlock(&pool->write_lock);
}

static slot *queued_slot(const copy_pool *pool, uint64_t claim)
{
    return &pool->ring[pool->queue[claim % pool->size] % pool->size];
}

/* Claims, behind a claimed job that is small, the small jobs queued behind it, to be run one by one
 * (under the lock). The number of jobs claimed with the first. */
static uint32_t claim_small(copy_pool *pool, slot **slots, copy_job **jobs)
{
    uint32_t count = 1;
    if (jobs[0]->count >= INLINE_LIMIT)
        return count;
    while (count < GATHER_JOBS && pool->claimed < atomic_load(&pool->queued)) {
        slot *behind = queued_slot(pool, pool->claimed);
        if (behind->job.count >= INLINE_LIMIT)
            break;
        slots[count] = behind;
        jobs[count++] = &behind->job;
        ++pool->claimed;
    }
    return count;
}

/* Claims the next queued job, with the small jobs queued right behind it that write the same output
 * back to back, as many as the buffer holds (*gathered: they are written together), or else the
 * small jobs queued behind a small one (under the lock). The number of jobs claimed. */
static uint32_t claim(copy_pool *pool, const copy_means *means, slot **slots, copy_job **jobs, int *gathered)
{
    uint64_t first = pool->claimed++;
    slot *s = queued_slot(pool, first);
    slots[0] = s;
    jobs[0] = &s->job;
    uint32_t count = 1;
    *gathered = 0;
    if (!gatherable(&s->job, means))
        return claim_small(pool, slots, jobs);
    *gathered = 1;
    uint64_t end = s->job.out_offset + s->job.count, bytes = s->job.count;
    while (count < GATHER_JOBS && pool->claimed < atomic_load(&pool->queued)) {
        if (pool->queue[pool->claimed % pool->size] != pool->queue[first % pool->size] + count)
            break;
        slot *behind = queued_slot(pool, pool->claimed);
        const copy_job *next = &behind->job;
        if (!gatherable(next, means) || next->out != s->job.out || next->out_offset != end ||
            bytes + next->count > means->buffer_size)
            break;
        end += next->count;
        bytes += next->count;
        slots[count] = behind;
        jobs[count++] = &behind->job;
        ++pool->claimed;
    }
    return count;
}

/* Marks jobs done and wakes the caller when it waits for one. */
static void finish(copy_pool *pool, slot **slots, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        atomic_store(&slots[i]->done, 1);
    if (atomic_load(&pool->waiting)) {
        pthread_mutex_lock(&pool->lock);
        pthread_cond_signal(&pool->done);
        pthread_mutex_unlock(&pool->lock);
    }
}

static void *worker(void *argument)
{
    copy_pool *pool = argument;
    unsigned char small[WORKER_SMALL_BUFFER_SIZE];
    unsigned char *heap = malloc(WORKER_BUFFER_SIZE);
    copy_means means;
    copy_means_open(&means, heap ? heap : small, heap ? WORKER_BUFFER_SIZE : sizeof small);
    slot *slots[GATHER_JOBS];
    copy_job *jobs[GATHER_JOBS];
    pthread_mutex_lock(&pool->lock);
    for (;;) {
        if (pool->claimed == atomic_load(&pool->queued)) {
            if (pool->stopping)
                break;
            atomic_fetch_add(&pool->idle, 1);
            /* The caller queues a job before it looks for sleepers: one of the two sees the other. */
            while (pool->claimed == atomic_load(&pool->queued) && !pool->stopping)
                pthread_cond_wait(&pool->work, &pool->lock);
            atomic_fetch_sub(&pool->idle, 1);
            continue;
        }
        int gathered;
        uint32_t count = claim(pool, &means, slots, jobs, &gathered);
        pthread_mutex_unlock(&pool->lock);
        if (gathered && count > 1) {
            run_gathered(pool, jobs, count, &means);
            finish(pool, slots, count);
        } else {
            /* Each job of a batch is handed back as it finishes: the caller may wait for the first. */
            for (uint32_t i = 0; i < count; ++i) {
                run_job(jobs[i], &means);
                finish(pool, slots + i, 1);
            }
        }
        pthread_mutex_lock(&pool->lock);
    }
    pthread_mutex_unlock(&pool->lock);
    copy_means_close(&means);
    free(heap);
    return NULL;
}

copy_pool *copy_pool_start(uint32_t threads, uint64_t jobs)
{
    if (!threads)
        threads = copy_pool_threads();
    if (threads > jobs)
        threads = jobs > 1 ? (uint32_t)jobs : 1;
    if (threads > MOST_THREADS * 8)
        threads = MOST_THREADS * 8;
    copy_pool *pool = memory_allocate(sizeof *pool);
    if (!pool)
        return NULL;
    pool->most = threads > 1 ? threads : 0;
    pool->size = pool->most ? pool->most * JOBS_PER_THREAD : 1;
    pool->ring = memory_allocate(pool->size * (uint32_t)sizeof(slot));
    pool->queue = memory_allocate(pool->size * (uint32_t)sizeof(uint64_t));
    pool->threads = pool->most ? memory_allocate(pool->most * (uint32_t)sizeof(pthread_t)) : NULL;
    if (!pool->ring || !pool->queue || (pool->most && !pool->threads)) {
        memory_free(pool->threads);
        memory_free(pool->queue);
        memory_free(pool->ring);
        memory_free(pool);
        return NULL;
    }
    pthread_mutex_init(&pool->lock, NULL);
    pthread_mutex_init(&pool->write_lock, NULL);
    pthread_cond_init(&pool->work, NULL);
    pthread_cond_init(&pool->done, NULL);
    pool->caller.pipe[0] = pool->caller.pipe[1] = -1;
    pool->caller_small = (copy_means){.pipe = {-1, -1}, .buffer = pool->small_buffer, .buffer_size = INLINE_LIMIT};
    return pool;
}

/* Whether a worker is there for a job: one more is started while none is idle and the pool may
 * grow, so a payload of small files never starts a thread and one of a few large files starts a few. */
static int worker_ready(copy_pool *pool)
{
    if (!atomic_load(&pool->idle) && pool->workers < pool->most &&
        pthread_create(&pool->threads[pool->workers], NULL, worker, pool) == 0)
        ++pool->workers;
    return pool->workers > 0;
}

void copy_pool_stop(copy_pool *pool)
{
    if (!pool)
        return;
    pthread_mutex_lock(&pool->lock);
    pool->stopping = 1;
    pthread_cond_broadcast(&pool->work);
    pthread_mutex_unlock(&pool->lock);
    for (uint32_t i = 0; i < pool->workers; ++i)
        pthread_join(pool->threads[i], NULL);
    pthread_cond_destroy(&pool->done);
    pthread_cond_destroy(&pool->work);
    pthread_mutex_destroy(&pool->write_lock);
    pthread_mutex_destroy(&pool->lock);
    copy_means_close(&pool->caller);
    memory_free(pool->threads);
    memory_free(pool->queue);
    memory_free(pool->ring);
    memory_free(pool);
}

int copy_pool_parallel(const copy_pool *pool)
{
    return pool->most > 0;
}

int copy_pool_full(const copy_pool *pool)
{
    return pool->submitted - pool->taken >= pool->size;
}

/* Wakes a sleeping worker, if any, for the jobs queued so far. */
static void wake_worker(copy_pool *pool)
{
    pool->unwoken = 0;
    if (atomic_load(&pool->idle)) {
        pthread_mutex_lock(&pool->lock);
        pthread_cond_signal(&pool->work);
        pthread_mutex_unlock(&pool->lock);
    }
}

void copy_pool_submit(copy_pool *pool, const copy_job *job)
{
    slot *s = &pool->ring[pool->submitted % pool->size];
    s->job = *job;
    s->job.copied = 0;
    s->job.error = s->job.write_failed = s->job.close_error = s->job.open_error = 0;
    s->job.size = 0;
    s->job.mode = 0;
    /* Small copies of files that the caller opened go to a worker too, so that the caller goes on
     * opening the next files while it copies and closes them; but they never start a second one:
     * more workers would mostly sleep and wait to be woken for each small copy. Files that the
     * workers open themselves keep every worker busy. */
    int small = job->count < INLINE_LIMIT && !job->open_in;
    if (!pool->most || !(small && pool->workers > 0 ? 1 : worker_ready(pool))) {
        if (job->count >= INLINE_LIMIT && pool->caller.pipe[0] < 0 && !pool->caller_tried) {
            pool->caller_tried = 1;
            copy_means_open(&pool->caller, NULL, 0);
        }
        run_job(&s->job, job->count >= INLINE_LIMIT ? &pool->caller : &pool->caller_small);
        atomic_store(&s->done, 1);
        ++pool->submitted;
        return;
    }
    atomic_store(&s->done, 0);
    /* Fewer jobs wait for a worker than are in the ring, so the queue has room. */
    uint64_t queued = atomic_load(&pool->queued);
    pool->queue[queued % pool->size] = pool->submitted++;
    atomic_store(&pool->queued, queued + 1);
    /* A sleeping worker is woken for a large copy at once, but for small ones only once a batch of
     * them waits (or the caller waits for one): it claims the batch in one go, so that waking it
     * is paid once a batch and not once a file. */
    if (job->count >= INLINE_LIMIT || ++pool->unwoken >= GATHER_JOBS)
        wake_worker(pool);
}

int copy_pool_take(copy_pool *pool, copy_job *job, int wait)
{
    if (pool->taken == pool->submitted)
        return 0;
    slot *s = &pool->ring[pool->taken % pool->size];
    if (!atomic_load(&s->done)) {
        if (!wait)
            return 0;
        if (pool->unwoken)
            wake_worker(pool); /* the job may wait in a batch that no worker was woken for */
        pthread_mutex_lock(&pool->lock);
        atomic_store(&pool->waiting, 1);
        /* A worker marks its job done before it looks for the caller: one of the two sees the other. */
        while (!atomic_load(&s->done))
            pthread_cond_wait(&pool->done, &pool->lock);
        atomic_store(&pool->waiting, 0);
        pthread_mutex_unlock(&pool->lock);
    }
    *job = s->job;
    ++pool->taken;
    return 1;
}

int copy_pool_writes(const copy_pool *pool, dev_t device, ino_t inode)
{
    for (uint64_t i = pool->taken; i < pool->submitted; ++i) {
        const copy_job *job = &pool->ring[i % pool->size].job;
        if (job->device == device && job->inode == inode)
            return 1;
    }
    return 0;
}
