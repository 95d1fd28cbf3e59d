// When a signal may end the process at once. orvel-export's second signal
// ends it as the default action would, after removing the files it must not
// leave behind; a file made under a name, until it is removed or handed to
// the signal handler, is such a file that no one would remove, so its making
// defers the ending; and once the finished movie is being put in place,
// nothing ends the process.
#pragma once

// What ends the process for a signal: removes the files it must not leave
// and raises signal_number at its default action. Async-signal-safe; set
// once, before any signal is taken.
using Signal_Ender = void (*)(int signal_number);
void set_signal_ender(Signal_Ender ender);

// From a signal handler: ends the process now, or, while a file is being
// made, as soon as the last making is done. False when the process may no
// longer end so (the movie is being put in place), or already ends.
bool end_by_signal(int signal_number);

// From now on no signal ends the process; false when one already does.
bool forbid_signal_endings();

// While one lives, an ending by signal waits: around the making of a file
// under a name and its removal, or its handing to the ender.
class Ending_Deferred {
public:
    Ending_Deferred();
    ~Ending_Deferred();
    Ending_Deferred(const Ending_Deferred&) = delete;
    Ending_Deferred& operator=(const Ending_Deferred&) = delete;
};
