// Read before every other header (CMake passes it with -include): a coroutine's task that is
// neither awaited nor handed to startUnawaited() is refused by the compiler, since an exception
// it throws would vanish with it.
#pragma once

namespace QCoro {
template <typename T> class [[nodiscard("await it or hand it to startUnawaited()")]] Task;
} // namespace QCoro
