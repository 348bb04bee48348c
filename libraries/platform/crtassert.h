/* Assertion report of the runtime: prints a failed expression with its source and line and returns,
 * unlike assert(3), which aborts. A test or a host program may replace the report. */
#ifndef PLATFORM_CRTASSERT_H
#define PLATFORM_CRTASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*crt_assert_hook)(const char *expression, const char *file, int line);

/* Reports a failed assertion through the current hook and returns. */
void crt_assert_report(const char *expression, const char *file, int line);

/* Replaces the report; none restores the default, which writes
 * "Assertion failed: EXPR, file FILE, line N" to standard error. Returns the previous hook. */
crt_assert_hook crt_set_assert_hook(crt_assert_hook hook);

#ifdef __cplusplus
}
#endif

#endif
