// What a preloaded library that wraps libc calls needs of them: the next definition of a call
// after its own, and the mode an open() was given.
#pragma once

#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>

namespace pelu::test::preload_calls {

template <class Fn> Fn real(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

inline mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace pelu::test::preload_calls
