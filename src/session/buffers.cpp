// The three sound buffers, empty at start-up.
#include "session/buffers.h"

#include <cstddef>

char* buffer = NULL;
int buffer_size = 0;
char* second_buffer = NULL;
int second_buffer_size = 0;
char* clipboard_buffer = NULL;
int clipboard_buffer_size = 0;
