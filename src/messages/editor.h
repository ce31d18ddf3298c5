// The line editor every composed text passes through: numbered entry, the "Edit>" menu, reading
// a file in, uploading a text, or the caller's external editor on a work file.
#pragma once

#include <string>
#include <string_view>

#include "messages/headers.h"

namespace kestle::messages {

struct context;

// What the editor keeps beside its buffer (messages::state::edit).
struct editor_state {
    bool body_in_file = false;   // the body is the work file, not the buffer
    std::string edit_work_file;  // "_edit" or "_upload" in the caller's home directory
};

// Flag 2: the buffer already holds text; flag 16: show the entry banner. Non-zero when saved.
int run_editor(context& n, int flags);
// 1 when the file was saved.
int edit_file(context& n, const std::string& path, bool may_create);
int read_file_into_buffer(context& n, const std::string& path, bool may_create);
int write_buffer_to_file(context& n, const std::string& path);
// The body as a text reference: the work file, or the buffer.
text_ref editor_body(const context& n);

}  // namespace kestle::messages
