// The signals that cancel orvel-export, and the commit of its movie, which
// they share the temporary file with: a first signal asks the host to
// cancel, a second one removes the temporary file and ends the process at
// once, as the default action would (while a file is being made, as soon as
// it is armed or removed: signal_ending.h), until the movie's rename begins;
// from then on a signal changes nothing.
#pragma once

#include "export_cancel.h"
#include "output_file.h"

// Interrupts and hang-ups (SIGINT, SIGTERM, SIGHUP) request cancel; a signal
// ignored when the tool starts (a background job, nohup) stays ignored. A
// closed pipe or a full file-size limit fails the write in question instead
// of ending the process, so the export fails through its own path and its
// file is removed. cancel must outlive every signal: the process's exit
// included.
void install_cancel_signals(Export_Cancel& cancel);

// The output's temporary file for the signal handler while it exists, armed
// under an Ending_Deferred begun before the file was made. It is removed
// before the handler lets go of it: a signal taken late, by a thread the
// kernel woke while the export was ending, still finds it gone.
class Armed_Path {
public:
    explicit Armed_Path(Output_File& output);
    ~Armed_Path();
    Armed_Path(const Armed_Path&) = delete;
    Armed_Path& operator=(const Armed_Path&) = delete;

private:
    Output_File& output_;
};

// Renames the finished movie over the output (Output_File::commit(), which
// throws when it cannot), unless a second signal is already ending the
// process: false then, and the output is left as it was. Once it begins, no
// signal ends the process, so that the status is the tool's own.
bool commit_output(Output_File& output);
