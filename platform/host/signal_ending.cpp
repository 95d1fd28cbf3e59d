#include "signal_ending.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

// The whole state in one word, changed only by compare-and-swap, so that a
// handler on any thread and the makings on others agree on who ends the
// process: the makings under way, the signal of an ending that waits for
// them, an ending begun, and endings forbidden.
constexpr uint32_t kMakings = 0xFFFF;
constexpr int kSignalShift = 16;
constexpr uint32_t kWaitingSignal = 0xFFu << kSignalShift;
constexpr uint32_t kEnding = 1u << 24;
constexpr uint32_t kForbidden = 1u << 25;
std::atomic<uint32_t> g_state{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal handlers change it");

std::atomic<Signal_Ender> g_ender{nullptr};
static_assert(std::atomic<Signal_Ender>::is_always_lock_free, "signal handlers read it");

// The process ends: the ender raises the signal, or nothing does and the
// thread waits for the ender that another thread runs.
void wait_for_the_end() {
    for (;;) pause();
}

}  // namespace

void set_signal_ender(Signal_Ender ender) { g_ender.store(ender); }

bool end_by_signal(int signal_number) {
    const Signal_Ender ender = g_ender.load();
    if (!ender) return false;
    uint32_t state = g_state.load();
    uint32_t next;
    do {
        if (state & (kEnding | kForbidden | kWaitingSignal)) return false;
        next = state & kMakings ? state | uint32_t(signal_number & 0xFF) << kSignalShift : state | kEnding;
    } while (!g_state.compare_exchange_weak(state, next));
    if (next & kEnding) ender(signal_number);
    return true;
}

bool forbid_signal_endings() {
    uint32_t state = g_state.load();
    do {
        if (state & (kEnding | kWaitingSignal)) return false;
    } while (!g_state.compare_exchange_weak(state, state | kForbidden));
    return true;
}

Ending_Deferred::Ending_Deferred() {
    uint32_t state = g_state.load();
    do {
        // An ending under way or waiting: no file is made before it.
        if (state & (kEnding | kWaitingSignal)) wait_for_the_end();
    } while (!g_state.compare_exchange_weak(state, state + 1));
}

Ending_Deferred::~Ending_Deferred() {
    uint32_t state = g_state.load();
    uint32_t next;
    bool ends;
    do {
        next = state - 1;
        ends = (next & kMakings) == 0 && (next & kWaitingSignal);
        if (ends) next = (next & ~kWaitingSignal) | kEnding;
    } while (!g_state.compare_exchange_weak(state, next));
    if (!ends) return;
    if (const Signal_Ender ender = g_ender.load()) ender(int((state & kWaitingSignal) >> kSignalShift));
    wait_for_the_end();
}
