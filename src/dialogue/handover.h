// A program of the same kind that chains to this one leaves its state in a
// hand-over file and names it in a tag at the end of the command line. The
// check recognises the tag, takes the file's directory and removes the tag.
// The file format is described in docs/HANDOVER.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The hand-over tag: 20 characters, then the 12-character file name.
constexpr const char handover_tag[] = "(unique-tag:=/@*$+-)";
constexpr int32_t handover_tag_length = 20;
constexpr int32_t handover_name_length = 12;
// The longest first line (a directory's path) read from a hand-over file.
constexpr size_t handover_line_limit = 4096;

// A name from the command line is used only when it is "chain", three
// letters or digits, ".tmp": never a path, never "..".
bool is_handover_file_name(const char* name, int32_t length);

// The directory recorded in a hand-over file's text: its first line, without
// the line end; empty when none is recorded.
std::string handover_directory(const std::string& file_text);

// The check itself, on command_line; makes temporaries that the next
// statement's release frees. The file is taken only when it is a regular
// file (never through a link) whose first line ends within
// handover_line_limit bytes; anything else with its name is left alone. The
// tag is removed in every case.
void run_handover_check();
