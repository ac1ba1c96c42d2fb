/* dw-tool-leash: the first step of every tool the program starts. It asks the kernel to kill
 * it when the program's thread that started it ends, makes sure the program had not ended
 * before the request took, and becomes the tool (the request survives the exec):
 *   dw-tool-leash <the program's process id> <tool> [tool arguments...]
 * The tool is looked up in PATH unless it names a folder. Linked statically, so that a library
 * preloaded for the tool is loaded into the tool alone. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: dw-tool-leash <program's process id> <tool> [arguments...]\n", stderr);
        return 127;
    }
    char* end = NULL;
    const long parent = strtol(argv[1], &end, 10);
    if (!end || *end || parent <= 1) {
        fprintf(stderr, "dw-tool-leash: %s is no process id\n", argv[1]);
        return 127;
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fprintf(stderr, "dw-tool-leash: cannot tie %s to the program: %s\n", argv[2], strerror(errno));
        return 127;
    }
    if (getppid() != (pid_t)parent) return 127; /* the program ended already */
    execvp(argv[2], argv + 2);
    fprintf(stderr, "dw-tool-leash: cannot start %s: %s\n", argv[2], strerror(errno));
    return 127;
}
