#include "process_setup.h"

#include <QByteArray>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>

#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
#ifdef __GLIBC__
constexpr std::size_t MiB = 1024 * 1024;
constexpr std::uintptr_t hugePage = 2 * MiB;

bool askHugePages(std::uintptr_t start, std::uintptr_t end)
{
    const std::uintptr_t from = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t to = end & ~(hugePage - 1);
    return to > from && madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE) == 0;
}
#endif
} // namespace

void oskel::prepareProcess()
{
    pinLocalTimeZone();
    useHugePagesForHeap();
    skipSqliteMemoryStatistics();
}

void oskel::prepareServerProcess()
{
    keepFreedMemory();
    skipSqliteMemoryStatistics();
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

void oskel::keepFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, int(32 * MiB)); // glibc's largest; a fixed value stops its adjustment
    mallopt(M_TRIM_THRESHOLD, int(64 * MiB));
    mallopt(M_TOP_PAD, int(16 * MiB));
#endif
}

void oskel::raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool oskel::skipSqliteMemoryStatistics()
{
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

void oskel::pinLocalTimeZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
}

bool oskel::useHugePagesForHeap()
{
#ifdef __GLIBC__
    constexpr std::size_t reserve = 256 * MiB;
    // Blocks up to 32 MB (glibc's largest threshold) come from the heap, which is trimmed only
    // when far more than the reserve is free at its top.
    mallopt(M_MMAP_THRESHOLD, int(32 * MiB));
    mallopt(M_TRIM_THRESHOLD, int(2 * reserve));
    mallopt(M_TOP_PAD, int(reserve));
    // A block larger than the heap's free top makes glibc grow the heap by the block and the
    // reserve; freed, it joins the free top.
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void *block = std::malloc(4 * MiB);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Otherwise the heap could not grow in place (the block was mapped elsewhere).
    const bool grown = block && after >= before + reserve
        && reinterpret_cast<std::uintptr_t>(block) + 4 * MiB <= after;
    std::free(block);
    // Later growth asks for no more than it needs: a reserve asked for again could fail where a
    // small request would not (under a limit on the data size, say).
    constexpr int glibcDefault = 128 * 1024;
    mallopt(M_TOP_PAD, glibcDefault);
    if (!grown) {
        mallopt(M_MMAP_THRESHOLD, glibcDefault);
        mallopt(M_TRIM_THRESHOLD, glibcDefault);
        return false;
    }
    return askHugePages(before, after);
#else
    return false;
#endif
}
