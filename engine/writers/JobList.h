#pragma once
// The job list shared with other writers: reading and replacing it, the lock beside it,
// a clip's prepared lines added to a list read again under that lock, and the jobs a list
// already holds for a clip.
//
// An existing list must be readable and have a "// $numjobs" line before its "// $done"
// line; otherwise, and when the list cannot be written, the functions throw and leave the
// list as it was ("Couldn't open VirtualDub.jobs for output!" with the reason, "Couldn't
// find string // $numjobs in VirtualDub.Jobs!", "Couldn't find string // $done in
// VirtualDub.Jobs!").

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The jobs a job list holds already for one clip's script, by the numbers in their names
// ("// $job "Job 3"" is job 3).
struct QueuedClip {
    std::string path;
    std::vector<int32_t> jobs;
};

namespace joblist {

// A job list as it is continued: the lines before its first "// $done" line, and that
// line with everything after it (dropped when the next clip is added).
struct Lines {
    std::vector<std::string> existing;
    std::vector<std::string> rest;
    bool doneFound = false;
};

// The list at `path`; a list that is not there is empty.
Lines read(const std::string& path);
// Replaces the list at `path` atomically with `list`, CR LF ended.
void write(const std::string& path, const Lines& list);
// Throws when a list at `path` could not be replaced (the folder or the target refuse).
void checkWritable(const std::string& path);
// The lock file beside the list at `path` ("<list>.lock"), which every writer of the list
// (and a user's tool that cooperates) takes before reading the list to change it.
std::string lockPath(const std::string& path);
// Throws "Couldn't open VirtualDub.jobs for output!" with the reason when the lock file
// beside the list at `path` is there but cannot be opened (a folder, another user's file,
// a link): a check made before anything else is written. A missing one is not created.
void checkLockable(const std::string& path);
// How long a writer waits for the lock before it gives up; none: as long as it takes.
using LockTimeout = std::optional<std::chrono::seconds>;
// Changes the list at `path` as one transaction: takes the lock beside it (waiting, with a
// notice on standard error after a second and again every minute), removes the temporary
// files of the list that writers killed more than a day ago left, reads the list, lets
// `edit` change it and replaces the list atomically, then lets the lock go. Another
// writer's jobs are never lost between the read and the rewrite. Throws as read and write
// do, or "Couldn't open VirtualDub.jobs for output!" with the reason when the lock cannot
// be taken, or not within `timeout`; what `edit` throws passes through. On any throw the
// list is left as it was.
void update(const std::string& path, const std::function<void(Lines&)>& edit,
            const LockTimeout& timeout = std::nullopt);

// Adds `increment` to the count of the first "// $numjobs" line of `lines` and gives the
// count it held; 0 for no lines. Throws when no line holds the count.
int32_t updateJobCount(std::vector<std::string>& lines, int32_t increment);
// Adds a clip's prepared lines (jobtemplate::jobLines: a new list's lines, numbered from
// 0) to `list`, numbered on from its count; a list that has its header gets only the jobs
// after the template's `prelines` header lines.
void addPrepared(Lines& list, const std::vector<std::string>& prepared, int32_t prelines);
// Adds a clip's prepared lines to the list at `listPath` at once, in one update. A list
// or lines that cannot be used are refused before the lock file is made.
void addJobs(const std::string& listPath, const std::vector<std::string>& prepared,
             int32_t prelines);

// The places (from 1) of the jobs in `list` whose lines open the script of the clip at
// `path` (as the template writes the script's path, plain or with doubled backslashes).
std::vector<int32_t> queuedPlaces(const Lines& list, const std::string& path);
// The numbers in the names of the jobs at those places ("// $job "Job 7"" is 7; a job
// named otherwise gives its place).
std::vector<int32_t> jobNumbers(const Lines& list, const std::vector<int32_t>& places);
// Removes the jobs at those places, lowers the count by what queuing them raised it (2 per
// clip's worth of the template's jobs, counted in `templateLines` after its `prelines`
// header lines) and numbers the jobs after them down by as much.
void removeJobs(Lines& list, const std::vector<int32_t>& places,
                const std::vector<std::string>& templateLines, int32_t prelines);
// One clip's jobs to queue: its path and its prepared lines (as for addPrepared).
struct ClipJobs {
    const std::string& path;
    const std::vector<std::string>& prepared;
};
// Adds each clip's prepared lines to `list` in turn, as addPrepared does. A clip whose
// script the list opens already in some job has those jobs removed first (removeJobs) when
// `replace`, or else has their numbers (jobNumbers) given back at its place in the result;
// the list is looked at as it stands when that clip's turn comes. One pass over the list
// does for all the clips, however many there are.
std::vector<std::vector<int32_t>> addClips(Lines& list, const std::vector<ClipJobs>& clips,
                                           bool replace,
                                           const std::vector<std::string>& templateLines,
                                           int32_t prelines);
// The clips among `paths` whose scripts the list at `listPath` opens in some job (by the
// clip's absolute path, as a batch writes it), in the order given.
std::vector<QueuedClip> queuedClips(const std::string& listPath,
                                    const std::vector<std::string>& paths);
// "already queued in VirtualDub.jobs (jobs 3 and 4)".
std::string queuedWarning(const std::vector<int32_t>& jobs);

}  // namespace joblist
