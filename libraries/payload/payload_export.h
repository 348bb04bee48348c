/* Marks the payload library's exported interface. Everything else stays inside the library. */
#ifndef PAYLOAD_PAYLOAD_EXPORT_H
#define PAYLOAD_PAYLOAD_EXPORT_H

#define PAYLOAD_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define PAYLOAD_BEGIN_DECLS extern "C" {
#define PAYLOAD_END_DECLS }
#else
#define PAYLOAD_BEGIN_DECLS
#define PAYLOAD_END_DECLS
#endif

#endif
