/*
 * Numbers each statement text as it is constructed, from one shared counter.
 */
#include "sql_backend.h"

#include <atomic>

namespace {
std::atomic<std::size_t> nextSlot{0};
} // namespace

SqlText::SqlText(const QString &sqlite, const QString &postgres)
    : m_sqlite(sqlite), m_postgres(postgres), m_slot(nextSlot++)
{
}
