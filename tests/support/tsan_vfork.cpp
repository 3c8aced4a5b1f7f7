// clone: in the ThreadSanitizer tree only, a child started the way vfork
// starts one (CLONE_VM | CLONE_VFORK, as QProcess does) is started by fork
// instead.
//
// Such a child runs in the parent's memory, on the parent thread's own
// sanitizer state, until it executes its program; the sanitizer of this
// compiler does not know that and keeps what the child did to that state
// (after a QProcess had run, the locks the test's main thread took were no
// longer seen, and every later test reported races on data those locks
// guard). A forked child has a copy of its own, and the sanitizer's fork
// handling keeps the parent's state whole. Nothing the child function does
// reaches the parent but through descriptors (QProcess reports a failed
// start through a pipe), so the copy changes nothing for the caller but that
// clone returns before the child has executed its program.
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t* parentTid = va_arg(ap, pid_t*);
    void* tls = va_arg(ap, void*);
    pid_t* childTid = va_arg(ap, pid_t*);
    va_end(ap);
    if ((flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK) && !(flags & CLONE_THREAD)) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid > 0 && (flags & CLONE_PIDFD))
            *reinterpret_cast<int*>(parentTid) = int(syscall(SYS_pidfd_open, pid, 0));
        return pid;
    }
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone real = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
