// The telnet line: every operation passes to the socket's own line, with what is read decoded
// and answered and what is written encoded on the way.
#include "comm/telnet_line.h"

#include <string>
#include <utility>

#include "comm/telnet.h"

namespace kestle::comm {
namespace {

class telnet_line final : public platform::line_port {
  public:
    explicit telnet_line(std::unique_ptr<platform::line_port> inner) : inner_(std::move(inner)) {}
    ~telnet_line() override { close(); }

    void open() override {
        inner_->open();
        // The line opens again after a program that had it: what was agreed stays agreed.
        if (offered_) return;
        offered_ = true;
        inner_->put_bytes(codec_.opening());
    }

    // A socket has no rate: the speed is only the one the call records.
    int set_speed(unsigned speed) override { return inner_->set_speed(speed); }
    void set_format(int data_bits, int stop_bits, int parity) override {
        inner_->set_format(data_bits, stop_bits, parity);
    }

    int get_char() override {
        flush();
        while (pos_ >= keys_.size()) {
            int c = inner_->get_char();
            if (c < 0) return -1;
            take(static_cast<unsigned char>(c));
        }
        return next_key(true);
    }

    void put_char(unsigned char byte) override {
        char c = static_cast<char>(byte);
        put_bytes(std::string_view(&c, 1));
    }

    void put_bytes(std::string_view bytes) override {
        encoded_.clear();
        codec_.encode(bytes, encoded_);
        if (!encoded_.empty()) inner_->put_bytes(encoded_);
    }

    void dtr_on() override { inner_->dtr_on(); }
    void dtr_off() override {
        end_output();
        inner_->dtr_off();
    }

    // Keys decoded before the connection went are still the caller's to read.
    bool carrier() override { return inner_->carrier() || pos_ < keys_.size(); }

    bool char_ready() override {
        // Negotiation alone is no key: it is taken and answered, and the look goes on.
        while (pos_ >= keys_.size() && inner_->char_ready()) {
            int c = inner_->get_char();
            if (c < 0) break;
            take(static_cast<unsigned char>(c));
        }
        return pos_ < keys_.size();
    }

    int peek_char() override { return char_ready() ? next_key(false) : -1; }

    void close() override {
        end_output();
        inner_->close();
    }

    void flush() override {
        end_output();
        inner_->flush();
    }

    int input_fd() const override { return inner_->input_fd(); }
    int output_fd() const override { return inner_->output_fd(); }
    void set_stall_limit(int ms) override { inner_->set_stall_limit(ms); }
    bool output_stalled() const override { return inner_->output_stalled(); }
    void give_up_output() override { inner_->give_up_output(); }
    bool takes_output() override { return inner_->takes_output(); }

    // Until the client tells its window's size, the line beneath may know it.
    int window_rows() const override {
        return codec_.rows() > 0 ? codec_.rows() : inner_->window_rows();
    }
    int window_columns() const override {
        return codec_.columns() > 0 ? codec_.columns() : inner_->window_columns();
    }
    std::string terminal_type() const override { return codec_.terminal_type(); }
    bool caller_echoes() const override { return codec_.declined(tn::echo); }
    client_news take_client_news() override {
        client_news news = inner_->take_client_news();
        news.window = codec_.take_window_change() || news.window;
        news.terminal = codec_.take_terminal_change() || news.terminal;
        return news;
    }

    void set_binary(bool on) override {
        std::string requests;
        codec_.set_binary(on, requests);
        if (!requests.empty()) inner_->put_bytes(requests);
        inner_->set_binary(on);
        binary_wanted_ = on;
    }
    bool binary_settled() const override {
        return (codec_.ours(tn::binary) && codec_.theirs(tn::binary)) == binary_wanted_;
    }
    bool carries_bytes_as_they_are() const override { return false; }

    void lend() override {
        end_output();
        inner_->lend();
    }
    void take_back() override { inner_->take_back(); }
    bool carrier_without_reading() override {
        return pos_ < keys_.size() || inner_->carrier_without_reading();
    }

  private:
    // One byte from the client through the decoder; its answers go out at once, after the
    // output they may follow.
    void take(unsigned char byte) {
        if (pos_ >= keys_.size()) {
            keys_.clear();
            pos_ = 0;
        }
        decoded_.data.clear();
        decoded_.replies.clear();
        char c = static_cast<char>(byte);
        codec_.decode(std::string_view(&c, 1), decoded_);
        keys_ += decoded_.data;
        if (!decoded_.replies.empty()) {
            end_output();
            inner_->put_bytes(decoded_.replies);
        }
    }

    int next_key(bool take_it) {
        int c = static_cast<unsigned char>(keys_[pos_]);
        if (take_it) ++pos_;
        return c;
    }

    // A carriage return held back by the encoder goes now.
    void end_output() {
        encoded_.clear();
        codec_.end_of_output(encoded_);
        if (!encoded_.empty()) inner_->put_bytes(encoded_);
    }

    std::unique_ptr<platform::line_port> inner_;
    telnet_codec codec_;
    bool offered_ = false;
    bool binary_wanted_ = false;
    std::string keys_;  // decoded keys, read from pos_
    std::size_t pos_ = 0;
    telnet_output decoded_;
    std::string encoded_;
};

}  // namespace

std::unique_ptr<platform::line_port> make_telnet_line(std::unique_ptr<platform::line_port> inner) {
    return std::make_unique<telnet_line>(std::move(inner));
}

}  // namespace kestle::comm
