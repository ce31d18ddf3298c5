// The Hayes command set and call states of kestle-modem: bytes from the terminal and the
// events of a call in, the modem's replies out. No I/O here; the program around it does that.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestle::tools {

enum class call_state { idle, ringing, online };

// Numeric result codes as the Hayes modems give them.
enum result_code { ok = 0, connect = 1, ring = 2, no_carrier = 3, error = 4 };

// The numeric code of "CONNECT <speed>", -1 for a speed that has none.
int connect_code(unsigned speed);

class hayes_modem {
  public:
    // speed: the rate every call connects at; it must have a connect code.
    explicit hayes_modem(unsigned speed, int max_rings = 8);

    // Bytes from the terminal. In command mode they are echoed (E1) and run as command lines;
    // the reply is appended to out. Returns how many were taken: when a line answers a call,
    // the bytes after it are the call's data.
    std::size_t typed(std::string_view bytes, std::string& out);

    // A call comes in. False (and nothing changes) while another is ringing or up. dtr: the
    // terminal is there; without it (and &D0) the modem does not answer by itself.
    bool incoming(std::string& out, bool dtr);
    // One ring interval has passed while ringing: RING, and the answer after S0 rings. After
    // max_rings unanswered rings the caller gives up and the state is idle again.
    void ring(std::string& out, bool dtr);
    // The far end hung up: NO CARRIER on a call that was up.
    void remote_hung_up(std::string& out);
    // The terminal dropped DTR: with &D2 or &D3 a call is hung up (&D3 also resets); with &D0
    // nothing happens.
    void dtr_dropped();

    call_state state() const { return state_; }
    int rings() const { return rings_; }
    bool echo() const { return profile_.echo; }
    bool verbal() const { return profile_.verbal; }
    int auto_answer() const { return profile_.s[0]; }
    int dtr_mode() const { return profile_.dtr_mode; }

  private:
    struct profile {
        bool echo = true, verbal = true, quiet = false;
        int dtr_mode = 2;
        std::array<int, 256> s{};
        profile();
    };

    void run_line(std::string_view line, std::string& out);
    void result(int code, std::string& out) const;
    void answer(std::string& out);

    unsigned speed_;
    int max_rings_;
    profile profile_;
    call_state state_ = call_state::idle;
    int rings_ = 0;
    std::string line_;
    bool line_too_long_ = false;
};

}  // namespace kestle::tools
