// Must not compile: a task that is started and dropped, whose exception nobody would see.
#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> work()
{
    co_return;
}

} // namespace

void startAndDrop()
{
    work();
}
