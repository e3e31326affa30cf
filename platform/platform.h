// platform/: what the programs ask of the system beside reading and writing
// the database files: the locks of a database directory and of its files,
// the sync of a directory, the standard descriptors, the check of standard
// output at exit, the stop signals (stopSignals.h) and the result of an
// operation that can fail (status.h, the library's one error model). The
// lowest layer: it includes system headers only, nothing of the project, so
// that every layer above (SRC/ and the folders beside it) may use it.
#pragma once

#include <functional>
#include <string>

// Takes an advisory lock on the directory that holds the database files
// (lockDirectory.cpp tells the details); false with errno EWOULDBLOCK when
// another process holds a conflicting lock.
bool lockDirectory(const char* dir, bool exclusive);
extern const char* const DATABASE_FILES[4];  // POSTINGSFILE, B-TREE_FILE, TEXTFILE, NAMESFILE
int lockDatabaseFiles(bool exclusive, const char** which);
std::string lockProblem(int err, const char* which, const std::string& where);  // a one-line message
// The path of the working directory, or "." when it cannot be told.
std::string workingDirectory();
// lockDirectory(".") and lockDatabaseFiles, but a lock that another
// process holds is waited for, until `keepWaiting`, asked about every 50
// ms, says false: then EWOULDBLOCK. Returns 0 or an errno, with *which as
// lockDatabaseFiles sets it ("the directory" for the directory's lock).
int waitForLocks(bool exclusive, const std::function<bool()>& keepWaiting, const char** which);
void unlockDirectory();  // drops the directory's lock and the files' locks
bool syncDirectory(const char* dir = ".");  // fsync of the directory's entries; false (errno set) on failure
// Drops the lock held on the database file `name` (renamed away): the next
// lockDatabaseFiles locks the file then under that name.
void forgetFileLock(const char* name);
// Opens /dev/null on each of descriptors 0, 1, 2 that is closed; the first
// thing every program does.
void openStandardDescriptors();

// From now on the end of the program (exit, or a return from main) flushes
// standard output and, when it could not be written, ends with "TOOL:
// cannot write standard output: reason" on standard error and status 2.
// It ends the process itself (_exit from an atexit handler): only at exit is
// every write to standard output known, and the status is then the only
// way to say it failed.
void checkOutputAtExit(const char* tool);
