#pragma once

// Settings of the C library and of SQLite made once, first thing in main, before any thread
// starts (they change the environment, the allocator and SQLite's global configuration):
// prepareProcess() makes those of the clients (desktop, CLI), prepareServerProcess() those of
// oskel-server. Each measure here was kept because an A/B showed it on a figure a user meets
// (docs/performance.md); nothing else in the code tunes the machine.
namespace oskel {

void prepareProcess();
// keepFreedMemory(), skipSqliteMemoryStatistics() and Qt's own event loop instead of GLib's
// (QT_NO_GLIB, unless set): GLib's loop walks a list on every socket notifier change, which
// costs dearly with a thousand relay connections.
void prepareServerProcess();

// Has the C library read the local time zone once for the whole run. With TZ unset, glibc checks
// /etc/localtime again on every local-time conversion (each mktime, and each tzset that Qt calls
// before localtime_r): a stat and often a re-read of the file, two or three times for every
// message received, stored and shown. TZ=":/etc/localtime" names the same file, which glibc then
// reads once (Qt treats the value as the system zone as well). A TZ the user set is left as it
// is. The price: a change of the system's zone is seen at the next start.
void pinLocalTimeZone();

// Backs the heap with transparent huge pages where the system offers them on request (its
// "madvise" mode). Every message received stays in memory (its texts and its place in the
// conversation's list, about a kilobyte), so a burst of messages keeps touching new pages: with
// 4 KB pages that is a page fault every few messages, and on a virtual machine a fault costs more
// than handling the message. The heap is grown once by a reserve of address space (not of
// memory: pages are taken as they are touched, 2 MB at a time) over which huge pages are asked
// for, and what is freed stays for reuse instead of being handed back at once. Other threads keep
// their own arenas. Returns whether the request was made (false where the heap is not glibc's or
// the reserve could not be placed). A/B figures: docs/performance.md.
bool useHugePagesForHeap();

// Turns off SQLite's memory statistics, which nothing here reads: they put a lock of the whole
// process around every allocation and free SQLite makes (several for every row written), about
// 6 % of the database worker's time in a burst of messages. Only possible before SQLite's first
// use; returns whether SQLite took the setting.
bool skipSqliteMemoryStatistics();

// The server's allocator setting: what is freed is kept for reuse. By default a freed block of
// 128 KB or more (a socket's buffer, a batch of frames) is unmapped and the next one mapped
// afresh, and the heap's top is trimmed once 128 KB are free there, so pages are touched anew
// over and over: a page fault each, which on a virtual machine costs more than relaying the frame
// that caused it (a relayed message cost 10 us of server CPU with the defaults, 6 us with these).
// The price is memory held at its peak.
void keepFreedMemory();

// Every relay client is a file descriptor: raises the soft limit on open files to the hard one.
void raiseFileLimit();

} // namespace oskel
