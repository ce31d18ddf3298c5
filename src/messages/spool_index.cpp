// The per-forum spool index. Stand-in until the spool work is written.
#include "messages/spool_index.h"
