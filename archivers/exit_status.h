// The exit statuses of pkzip and pkunzip (pkzip(1), pkunzip(1)): all that
// blurber takes from them about an archive.
#pragma once

// Both programs.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;   // the command line is wrong; nothing done
inline constexpr int kExitFailed = 2;  // it could not be done; this run changed nothing

// pkunzip.
inline constexpr int kExitMissing = 3;       // a named member is not in the archive
inline constexpr int kExitMemberFailed = 4;  // a named member failed its checks or could not
                                             // be written; the archive itself was read

// pkzip.
inline constexpr int kExitNotSynced = 5;        // updated, but the update may not be on disk yet
inline constexpr int kExitLeftForRecovery = 6;  // not updated, and putting the old end back
                                                // failed too: its journal stays, and the next
                                                // pkzip or pkunzip puts it back
