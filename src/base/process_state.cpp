#include "base/process_state.h"

process_state_record process_state;
