#include "export_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "signal_ending.h"

namespace {

// Set before the signal handlers are installed.
Export_Cancel* g_cancel = nullptr;
// The temporary file the exporter writes, removed by a second signal: its
// name in the output's folder, opened once.
char g_temporary_name[NAME_MAX + 1];
int g_temporary_folder_fd = -1;
// Lock-free, and set after the name is copied, so that the handler never
// reads a name half-written.
std::atomic<bool> g_temporary_path_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

const int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls here and in what it calls.
void on_cancel_signal(int signal_number) {
    if (g_cancel->request()) return;
    end_by_signal(signal_number);
}

// The ending of a second signal: as the default action, without the
// temporary file.
void remove_and_end(int signal_number) {
    if (g_temporary_path_armed.load()) unlinkat(g_temporary_folder_fd, g_temporary_name, 0);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void install_cancel_signals(Export_Cancel& cancel) {
    g_cancel = &cancel;
    set_signal_ender(remove_and_end);
    struct sigaction action {};
    action.sa_handler = on_cancel_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : kCancelSignals) {
        struct sigaction inherited {};
        if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

Armed_Path::Armed_Path(Output_File& output) : output_(output) {
    const std::string& name = output.temporary_name();
    if (name.size() >= sizeof g_temporary_name) return;
    memcpy(g_temporary_name, name.c_str(), name.size() + 1);
    g_temporary_folder_fd = output.folder_fd();
    g_temporary_path_armed.store(true);
}

Armed_Path::~Armed_Path() {
    output_.discard();
    g_temporary_path_armed.store(false);
}

bool commit_output(Output_File& output) {
    // Of a handler ending the process and the rename, the one that comes
    // first decides, so that the process never ends by a signal with the
    // movie in place.
    if (!forbid_signal_endings()) return false;
    output.commit();
    g_temporary_path_armed.store(false);
    return true;
}
