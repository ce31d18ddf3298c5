// The escapes of templates and who gives their values. The template language fixes the letters;
// each part gives the values of its own: the shell those of the call, the caller and the
// system, the forums theirs, the cookie jar its cookies.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace kestle::shell {

struct context;

// What an escape stands for at one moment.
struct escape_value {
    enum class shown {
        plain,      // into the text being made, or to the caller
        secret,     // the same, but its copies on the console and in the echo file are masked
        to_caller,  // to the caller at once, even when the expansion goes into a text
    };
    std::string text;
    shown how = shown::plain;
    bool whole = false;  // not cut to the 85 characters of a value (a path, a command line)
};

using escape_provider = std::function<escape_value()>;

// The letters that are escapes after "%" (%%, %| and %^ are the expander's own).
bool is_escape_letter(char c);

class escape_table {
  public:
    // Fails loudly (std::logic_error) for a letter that is no escape, or one that has its
    // provider already.
    void provide(char letter, escape_provider provider);
    // The value now, or none for an escape that nobody provides: it expands to nothing.
    std::optional<escape_value> value(char letter) const;

  private:
    std::array<escape_provider, 128> providers_;
};

// The shell's own escapes: the caller's record, the call, the channel file, the settings.
void install_escapes(context& n);

}  // namespace kestle::shell
