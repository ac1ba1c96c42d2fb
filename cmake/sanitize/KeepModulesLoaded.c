/* Sanitized builds only: modules that are not the program's own stay mapped until exit.
 *
 * A plugin or library a desktop machine happens to have (a platform theme, a style, an image
 * format, and what those load in turn) may keep caches in its globals and be unloaded before
 * the process ends. Its data is then gone from the heap's roots, and the leak check at exit
 * reports what the module still held as leaked by an unknown module. Defined in each program,
 * this dlclose comes before the C library's (and the sanitizer's) in symbol lookup: the
 * program's own modules (".mo") are closed as asked, since the module loader's behaviour is
 * under test; every other module is left mapped, so the leak check reads its globals as it
 * would on a machine without such plugins. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int IsProgramModule(void* handle) {
    struct link_map* map = NULL;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
    size_t length = strlen(map->l_name);
    return length > 3 && strcmp(map->l_name + length - 3, ".mo") == 0;
}

__attribute__((visibility("default"))) int dlclose(void* handle) {
    if (!IsProgramModule(handle)) return 0;
    int (*next)(void*) = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
    return next ? next(handle) : 0;
}
