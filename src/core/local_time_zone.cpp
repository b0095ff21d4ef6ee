/*
 * Sets TZ for the process unless it exists, even empty.
 */
#include "core/local_time_zone.h"

#include <QByteArray>

void oskel::pinLocalTimeZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
}
