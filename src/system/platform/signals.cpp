// Signal handlers that only set flags and restore terminals with async-signal-safe calls.
#include "system/platform/signals.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kestle::platform {
namespace {

volatile sig_atomic_t g_terminate = 0;  // the signal number
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_winch = 0;

struct restore_slot {
    volatile sig_atomic_t used = 0;
    int fd = -1;
    termios saved{};
    char reset[terminal_reset_limit + 1] = {};
};
restore_slot g_slots[4];

void restore_all_terminals() {
    for (auto& s : g_slots) {
        if (!s.used) continue;
        size_t n = strlen(s.reset);
        if (n) (void)!write(s.fd, s.reset, n);
        tcsetattr(s.fd, TCSANOW, &s.saved);
    }
}

void on_stop_signal(int sig) {
    int saved_errno = errno;
    if (sig == SIGHUP)
        g_hangup = 1;
    else
        g_terminate = sig;
    // A second stop signal means the run did not wind down: leave now, terminals restored.
    static volatile sig_atomic_t count = 0;
    restore_all_terminals();
    count = count + 1;
    if (count > 3) _exit(1);
    errno = saved_errno;
}

void on_winch(int) {
    g_winch = 1;
}

// The signals whose default action ends the program at once (with or without a core dump).
constexpr int fatal_signals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,   SIGILL,
                                 SIGTRAP, SIGSYS,  SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                                 SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT};

// The terminals first, then the signal again with its default action: the run ends the way it
// would have, exit status and all. The handler runs once (SA_RESETHAND) and the signal is not
// held back while it runs (SA_NODEFER), so the raise ends the program right here.
void on_fatal_signal(int sig) {
    restore_all_terminals();
    raise(sig);
}

// A stack overflow is a SIGSEGV with no stack left to run the handler on: it gets one of its own.
alignas(16) char g_signal_stack[64 * 1024];

}  // namespace

void install_signal_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or poll returns so the flags are seen
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);

    stack_t st{};
    st.ss_sp = g_signal_stack;
    st.ss_size = sizeof g_signal_stack;
    bool alt_stack = sigaltstack(&st, nullptr) == 0;
    struct sigaction fatal {};
    sigemptyset(&fatal.sa_mask);
    fatal.sa_handler = on_fatal_signal;
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER | (alt_stack ? SA_ONSTACK : 0);
    for (int sig : fatal_signals) {
        // A signal ignored by whoever started the program stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &fatal, nullptr);
    }
}

bool termination_requested() {
    return g_terminate != 0;
}
stop_signal termination_kind() {
    int sig = g_terminate;
    return sig == 0         ? stop_signal::none
           : sig == SIGTERM ? stop_signal::terminate
                            : stop_signal::interrupt;
}
bool hangup_received() {
    return g_hangup != 0;
}
bool window_changed() {
    bool w = g_winch != 0;
    g_winch = 0;
    return w;
}
void clear_signal_flags() {
    g_terminate = 0;
    g_hangup = 0;
    g_winch = 0;
}

int register_terminal_restore(int fd, const termios& saved, const char* reset_bytes) {
    for (int i = 0; i < 4; ++i) {
        if (g_slots[i].used) continue;
        g_slots[i].fd = fd;
        g_slots[i].saved = saved;
        strncpy(g_slots[i].reset, reset_bytes ? reset_bytes : "", sizeof g_slots[i].reset - 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_slots[i].used = 1;
        return i;
    }
    return -1;
}

void unregister_terminal_restore(int slot) {
    if (slot >= 0 && slot < 4) g_slots[slot].used = 0;
}

}  // namespace kestle::platform
