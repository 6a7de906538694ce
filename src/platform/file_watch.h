// Whether an open file may have been written since it was last looked at, told without a
// call to the host each time: the host signals every write to a watched file as it happens
// (inotify, with SIGIO), so a writer's change is known before its write returns.
#pragma once

namespace korvu::inline KORVU_NS {

// Watches the file open as fd from now on, in place of any file watched before, and starts
// quiet. False where the host cannot tell of every write (no inotify, a network or unknown
// file system, SIGIO taken by someone else, or watching turned off): then nothing is
// watched and the file must be asked for its stamp.
bool file_watch_arm(int fd);
// True while fd is the watched file and no write to it has been signalled since it was armed.
bool file_watch_quiet(int fd);
// Stops watching fd, if it is the watched file (it is being closed).
void file_watch_release(int fd);
// Turns watching on or off for the whole program (tests of the stamp's way; on by default).
void file_watch_enable(bool on);

}  // namespace korvu
