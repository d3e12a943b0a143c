// The buttons a message box offers and the answers it gives, shared by the
// operating system's boxes (platform.h) and the front ends' (front_end.h).
#pragma once

enum class box_buttons { ok, yes_no };
// none: the box could not be shown, or was closed without a button.
enum class box_answer { none, ok, yes, no };
