/*
 * Routes each assertion report through one atomically held hook; crt_set_assert_hook swaps it and
 * returns the old one, and a null hook restores the default standard-error printer.
 */
#include "platform/crtassert.h"

#include <stdatomic.h>
#include <stdio.h>

static void default_report(const char *expression, const char *file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    fflush(stderr);
}

static _Atomic(crt_assert_hook) current_hook = default_report;

void crt_assert_report(const char *expression, const char *file, int line)
{
    crt_assert_hook hook = atomic_load(&current_hook);
    /* Null texts become empty strings, so no hook ever receives a null pointer. */
    hook(expression ? expression : "", file ? file : "", line);
}

crt_assert_hook crt_set_assert_hook(crt_assert_hook hook)
{
    return atomic_exchange(&current_hook, hook ? hook : default_report);
}
