// libntfs-3g's headers as this library includes them: with the configuration they were built
// with, as C, and without the min and max macros they define (include after the C++ headers).
#pragma once

#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDARG_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_SYS_STAT_H 1
#include <sys/stat.h>
#include <time.h>
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max
