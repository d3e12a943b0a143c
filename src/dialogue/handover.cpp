#include "dialogue/handover.h"

#include "base/process_state.h"
#include "platform/platform.h"
#include "strings/string_store.h"

#include <cstring>

namespace {

bool is_letter_or_digit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

bool is_handover_file_name(const char* name, int32_t length) {
    if (length != handover_name_length) return false;
    if (std::memcmp(name, "chain", 5) != 0 || std::memcmp(name + 8, ".tmp", 4) != 0) return false;
    for (int i = 5; i < 8; ++i)
        if (!is_letter_or_digit(static_cast<uint8_t>(name[i]))) return false;
    return true;
}

std::string handover_directory(const std::string& file_text) {
    std::string line = file_text.substr(0, file_text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void run_handover_check() {
    string_descriptor* line = process_state.command_line;
    if (!line) return;
    // A temporary copy, as the check reads it; the statement release frees it.
    string_descriptor* t = string_new(line->length, 1);
    if (line->length > 0) std::memcpy(t->text, line->text, static_cast<size_t>(line->length));
    int32_t length = t->length;
    constexpr int32_t whole = handover_tag_length + handover_name_length;
    if (length < whole) return;
    const char* text = reinterpret_cast<const char*>(t->text);
    if (std::memcmp(text + length - 4, ".tmp", 4) != 0) return;
    if (std::memcmp(text + length - whole, "(unique-tag:=/@*$+-)chain", 25) != 0) return;
    const char* name = text + length - handover_name_length;
    // The name comes from whoever started the process: anything but a plain
    // chainNNN.tmp in the current directory is not a hand-over.
    if (!is_handover_file_name(name, handover_name_length)) return;

    std::string file_name(name, handover_name_length);
    std::string first_line;
    // Only the first line is wanted, and it names a directory: a line longer
    // than any path is no hand-over file.
    if (take_file_first_line(file_name.c_str(), handover_line_limit, &first_line) ==
        first_line_result::taken) {
        std::string directory = handover_directory(first_line);
        // A failing change of directory is ignored; a line with a NUL in it
        // names no directory (the change would take the part before it).
        if (!directory.empty() && directory.find('\0') == std::string::npos)
            (void)platform().change_directory(directory.c_str());
    }

    int32_t kept = length - whole;
    if (kept > 0) --kept; // the blank before the tag
    string_assign(line, string_left(line, kept));
}
