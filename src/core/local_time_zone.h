#pragma once

namespace oskel {

// Has the C library read the local time zone once for the whole run. With TZ unset, glibc checks
// /etc/localtime again on every local-time conversion (each mktime, and each tzset that Qt calls
// before localtime_r): a stat and often a re-read of the file, two or three times for every
// message received, stored and shown. TZ=":/etc/localtime" names the same file, which glibc then
// reads once (Qt treats the value as the system zone as well). A TZ the user set is left as it
// is. The price: a change of the system's zone is seen at the next start.
//
// Call it first in main, before any thread starts (it changes the environment).
void pinLocalTimeZone();

} // namespace oskel
