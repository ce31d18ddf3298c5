// The line editor every composed text passes through: numbered entry, the "Edit>" menu, reading
// a file in, uploading a text, or the caller's external editor on a work file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/headers.h"

namespace kestle::messages {

struct context;

// Until transfers are built this only tells the caller that uploads are not available yet, and
// fails; the transfers part puts its receiver into editor_state::receive_upload.
bool upload_not_available(context& n, const std::string& path);

// What the editor keeps beside its buffer (messages::state::edit).
struct editor_state {
    bool body_in_file = false;   // the body is the work file, not the buffer
    std::string edit_work_file;  // "_edit" or "_upload" in the caller's home directory
    // Receives a text the caller uploads with his protocol into the file at path (which does
    // not exist when it is called); true when the transfer went well.
    std::function<bool(context& n, const std::string& path)> receive_upload = upload_not_available;
};

// Flag 2: the buffer already holds text; flag 16: show the entry banner. Non-zero when saved.
int run_editor(context& n, int flags);
// 1 when the file was saved. A file longer than the buffer holds is not edited (saving it would
// cut it): "File too large to be edited.".
int edit_file(context& n, const std::string& path, bool may_create);
// 1 when the buffer was filled from the file (or, with may_create, when the caller agreed to
// create a file that is not there; the buffer is then empty), else 0.
int read_file_into_buffer(context& n, const std::string& path, bool may_create);
// The lines a file gives as read_file_into_buffer reads it, without touching the buffer, each
// marked when it continues the line before (a longer line is read as several): 1 when read.
int read_file_lines(context& n, const std::string& path, std::vector<std::string>& lines,
                    std::vector<bool>& continues);
// 1 when lines 1 .. edit_count were written, else 0. The file is made afresh as a work file is
// (create_work_file).
int write_buffer_to_file(context& n, const std::string& path);
// The body as a text reference: the work file, or the buffer.
text_ref editor_body(const context& n);

// The name of the caller's external editor (an entry of the "_editors" extern file), or empty
// when he uses the line editor.
std::string external_editor_name(const context& n);

// A work file (the editor's "_edit", posting's and mail's) made afresh in the caller's home
// directory, holding text: whatever had the name before is removed first (a symbolic link
// planted there is removed, never followed), and the file is created exclusively, for its owner
// and group only. The path, or empty when it could not be made (the failure is reported as
// "writefile") or nobody is logged in.
std::string create_work_file(context& n, std::string_view name, std::string_view text = {});
// The same for any path: 1 when the file was made with the text, else 0 (reported).
int create_private_file(context& n, const std::string& path, std::string_view text);

}  // namespace kestle::messages
