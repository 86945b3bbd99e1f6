#pragma once
// The job template (VirtualDub.jobs.template in the working folder) and the lines it
// makes for one clip: placeholders, job names and count, the frame range and the
// compressor's target size in its codec data.

#include <cstdint>
#include <string>
#include <vector>

namespace jobtemplate {

// Reads the template into `lines` (emptied first; a template refused for its shape or its
// codec data keeps its lines there). Refuses, with "Job-Template could not be loaded!" and
// the reason in parentheses, a template that is missing or unreadable, or that the job
// list could not be continued with: the first `prelines` lines (at least one) form the
// header and hold the template's only "// $numjobs" line, at least one job line follows,
// and the last line, and only that, holds "// $done". Throws the codec-data errors of
// checkCodecData as well.
void load(int32_t prelines, std::vector<std::string>& lines);

// What in the template would keep VirtualDub from running its jobs as Tavelkin writes them,
// one text per faulty template job or misplaced line, each beginning with the template's
// name ("VirtualDub.jobs.template: job \"Job 1\" has no \"// $script\" line, so
// VirtualDub will not load it"). Looked at as the jobs are written (the run's bookkeeping
// of a saved job left out): a job without its "// $script" or "// $endjob" line, which
// VirtualDub drops (also when a second "// $job" comes first); a job line outside a job,
// on which VirtualDub crashes while it loads the list; a plain file-name placeholder inside
// a string of a job's script, where only the doubled form keeps a backslash. Empty for a
// sound template. None of these stops a batch.
std::vector<std::string> virtualDubWarnings(const std::vector<std::string>& lines);

// Replaces the first `placeholder` in `line` by `value`; false when there is none.
bool replacePlaceholder(const std::string& placeholder, const std::string& value,
                        std::string& line);
// Throws when the line's Mime64 codec data cannot be read or does not hold the dummy
// file size exactly once.
void checkCodecData(const std::string& line);
// Puts `kilobytes` in place of the dummy file size in the line's codec data; throws
// "Couldn't calculate AVI-filesize!" when the dummy is there and `kilobytes` is 0.
void patchCodecData(std::string& line, uint32_t kilobytes);
// Decodes a Mime64 text into the decoded-data file (dlgFunctions::decodedFileName).
void decodeMimeToFile(const std::string& text);

// The keyword of a line that VirtualDub reads as a job list command (blanks, "//",
// blanks, "$", then letters and '_'), in lower case ("// $Job \"x\"" gives "job"); empty
// for any other line.
std::string commandKeyword(const std::string& line);

// The lines of a new job list holding the jobs of the clip at `path` (the template's
// header first, jobs numbered from 1), at an output of `width` x `height` for a clip whose
// last frame is `lastFrame`, at `quality`. From the template's first job line on, the
// lines VirtualDub keeps about one job's run ($id, $revision, $start_time, $end_time,
// $error, $logent, $runner_id, $runner_name) are left out and a $state line becomes
// "// $state 0", so every clip's jobs are new jobs, waiting to run. Refuses a path that a job line
// cannot carry (clipnames::refuseJobListName), a template frame range the clip is too short for,
// and a target size that cannot be computed.
std::vector<std::string> jobLines(const std::vector<std::string>& templateLines,
                                  const std::string& path, int32_t width, int32_t height,
                                  int32_t lastFrame, double quality);

}  // namespace jobtemplate
